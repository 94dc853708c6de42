// LeakSanitizer's settings for the picture tests (read only in sanitized builds). Its tracer
// crashes reading a thread's dynamic TLS once a JPEG has gone through TurboJPEG with FreeImage
// loaded, so TLS is left out of its roots here.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_options() {
  return "use_tls=0";
}
