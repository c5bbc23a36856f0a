// Fontconfig, loaded by Qt's text layout, keeps a cache for the life of the
// process that LeakSanitizer would report at exit.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
#endif
