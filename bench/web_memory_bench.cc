// varko-web's resident memory after an attack of stalled bodies: many connections that
// each announce a body of 256 KiB, send all of it but the last byte and wait. A third
// of them are page requests with a body, a third calls without the token, a third calls
// with it. The figure is the memory once they have all closed, against the same
// program's memory at rest before the attack; the peak during the attack is printed too.
//
//   bench_web_memory VARKO_WEB [CONNECTIONS]   (default 600)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dev_service.h"
#include "support/web_process.h"

namespace {

using namespace std::chrono_literals;

// Resident memory in MB (10^6 bytes), the target's unit.
double residentMB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) * 1024.0 / 1e6;
  }
  return -1;
}

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One attacking connection and how much of its request it has sent.
struct Stalled {
  int fd;
  const std::string* head;
  std::size_t sent = 0;
};

// Pushes every request (head, then the body but its last byte) as far as the server
// takes it, until all are sent, refused or `within` has passed.
void pushAll(std::vector<Stalled>& conns, const std::string& body, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<Stalled*> owners;
    for (Stalled& c : conns) {
      if (c.fd >= 0 && c.sent < c.head->size() + body.size()) {
        fds.push_back({c.fd, POLLOUT, 0});
        owners.push_back(&c);
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (fds.empty() || left.count() <= 0) return;
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) return;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      Stalled& c = *owners[i];
      if (fds[i].revents & (POLLERR | POLLHUP)) {
        c.sent = c.head->size() + body.size();  // refused: nothing more goes
        continue;
      }
      if (!(fds[i].revents & POLLOUT)) continue;
      const std::string_view part = c.sent < c.head->size() ? std::string_view(*c.head).substr(c.sent)
                                                            : std::string_view(body).substr(c.sent - c.head->size());
      const ssize_t n = ::send(c.fd, part.data(), part.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        c.sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        c.sent = c.head->size() + body.size();
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_web_memory VARKO_WEB [CONNECTIONS]\n");
    return 2;
  }
  const int connections = argc > 2 ? std::max(3, std::atoi(argv[2])) : 600;
  // This side holds every connection at once.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  varko::dev::DevService svc;
  if (svc.start() < 0) {
    std::fprintf(stderr, "bench_web_memory: the dev service did not start\n");
    return 1;
  }
  const auto home = std::filesystem::temp_directory_path() / ("bench-web-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);

  varko::testing::WebProcess process(argv[1], home, {"VARKO_API_URL=" + svc.baseUrl(), "VARKO_API_KEY=" + svc.key()});
  int port = 0;
  std::string token;
  if (!process.waitForAddress(&port, &token)) {
    std::fprintf(stderr, "bench_web_memory: no address from varko-web: %s\n", process.stderrText().c_str());
    return 1;
  }
  const pid_t pid = process.pid();

  std::this_thread::sleep_for(2s);
  const double idle = residentMB(pid);

  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string heads[] = {
      "GET / HTTP/1.1\r\n" + host + "Content-Length: 262144\r\n\r\n",
      "POST /bridge/call HTTP/1.1\r\n" + host + "Content-Length: 262144\r\n\r\n",
      "POST /bridge/call HTTP/1.1\r\n" + host + "X-Varko-Token: " + token + "\r\nContent-Length: 262144\r\n\r\n",
  };
  const std::string body(262144 - 1, ' ');
  // In three waves, each pushed as far as the server takes it and then closed: the
  // churn of an attack that goes on, which is what leaves freed memory with the process.
  std::size_t connected = 0;
  double peak = idle;
  for (int wave = 0; wave < 3; ++wave) {
    std::vector<Stalled> conns;
    for (int i = wave; i < connections; i += 3) {
      const int fd = connectTo(port);
      if (fd >= 0) conns.push_back({fd, &heads[i % 3]});
    }
    pushAll(conns, body, 3s);
    // What the kernel holds for the server, the server reads in its own time.
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(150ms);
      peak = std::max(peak, residentMB(pid));
    }
    for (const Stalled& c : conns) close(c.fd);
    connected += conns.size();
    std::this_thread::sleep_for(500ms);
  }
  std::this_thread::sleep_for(3s);
  const double after = residentMB(pid);

  process.signalAndWait(SIGTERM);
  std::filesystem::remove_all(home);

  std::printf("varko-web resident memory, %d stalled 256 KiB bodies in three waves (%zu connected):\n", connections,
              connected);
  std::printf("  at rest before (reference) %.1f MB, peak during %.1f MB, after their close %.1f MB (%.2fx the reference)\n",
              idle, peak, after, after / idle);
  std::printf("web stalled bodies: after their close %.1f MB   target <= 40 MB   %s\n", after,
              after <= 40.0 ? "met" : "MISSED");
  return 0;
}
