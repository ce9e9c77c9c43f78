#pragma once

#include <exception>
#include <string>

namespace Korvane
{
// An exception whose text names the source position that raised it.
class CException : public std::exception
{
public:
    CException(const std::string& message, const char* file, int line);
    ~CException() override = default;

    const char* what() const noexcept override { return text.c_str(); }

private:
    std::string text;
};
}

// Raises a CException carrying the raising statement's file and line.
#define KORVANE_THROW(message) throw ::Korvane::CException((message), __FILE__, __LINE__)
