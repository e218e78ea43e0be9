// Under ThreadSanitizer: the system's cpp-httplib is a shared library built without
// instrumentation, so TSan cannot see how it orders its own accesses (such as the first
// use of a function-local static) and reports the copies it makes as races. Reports from
// interceptors called inside that library are dropped; races in our code still show.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n";
}
