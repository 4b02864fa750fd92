// fontconfig 2.14 loses a few bytes while it parses its configuration files,
// once per process; that is not ours to report.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
