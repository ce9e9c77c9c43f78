#include "updater/CommandLine.h"
