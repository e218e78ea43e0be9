// Under ThreadSanitizer: the system's cpp-httplib is a shared library built without
// instrumentation, so TSan cannot see how it orders its own accesses (for instance the
// first use of a function-local static regex) and reports its memcmp/memcpy calls as
// races. Reports from interceptors called inside that library are dropped; races in our
// code are still reported.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n";
}
