// Carries the version resource of versioned.rc; the suites only read it.
int main()
{
    return 0;
}
