// The floor under varko-status's resident memory: a program that links Debian's libcurl,
// initialises it as the core does and does nothing else. Prints its VmRSS in kB.
#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <string>

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) std::printf("%ld\n", std::stol(line.substr(6)));
  }
  curl_global_cleanup();
  return 0;
}
