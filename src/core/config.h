// Where the service is and who the user is: the environment, the credentials file and
// the checks that keep the key from going anywhere but the service.
//
// Read once at start-up, on the main thread; the results are plain values.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/timefmt.h"

namespace varko {

// loadBoard() fills it from the environment and the credentials file; tests build one
// directly.
struct BoardConfig {
  std::string api;               // base address, no trailing "/"
  std::string key;               // bearer key; empty = signed out
  std::filesystem::path home;    // the user's home directory; empty when unknown
  std::chrono::milliseconds timeout{10'000};  // total time of one exchange
  Clock clock = &Time::now;
};

// The service's address when neither the environment nor the credentials file names one.
inline constexpr std::string_view kDefaultApi = "https://api.varko.dev";

// Reads VARKO_API_KEY / VARKO_API_URL, else ~/.varko/credentials.json (api_key,
// api_url), else the default address. Never fails. A missing or malformed file is
// silent; each of these logs one warning line and is otherwise as if it were absent:
//  - a credentials file that cannot be read, is not a regular file (a FIFO, a device,
//    a directory) or is larger than kMaxCredentialsFile;
//  - a key with a control character (it would break the request's headers): signed
//    out, the warning naming where the key came from, never the key;
//  - plain http:// to a host that is not loopback (the key would travel unencrypted);
//    the address is still used.
// getenv and home are injectable for tests.
using EnvLookup = std::function<std::string(const char* name)>;
BoardConfig loadBoardConfig(const EnvLookup& getenv, const std::filesystem::path& home);
BoardConfig loadBoardConfig();  // the process's environment and home directory

// The first argument that is not empty, or empty.
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);

// The credentials file's two fields; decoding follows the shared rules, except that a
// field of the wrong type is left empty instead of failing the whole file.
struct Credentials {
  std::string apiKey;  // "api_key"
  std::string apiUrl;  // "api_url"
};
std::optional<Credentials> parseCredentials(std::string_view bytes);

inline constexpr std::size_t kMaxCredentialsFile = 64 * 1024;

// The bytes of a credentials file: nullopt when there is none, an error (the reason, in
// one line) when it is there but unusable as described above. Never blocks on a FIFO,
// never reads more than kMaxCredentialsFile + 1 bytes.
Result<std::optional<std::string>> readCredentialsFile(const std::filesystem::path& path);

// Whether the service address is one the key may be sent to: an error (kind other, one
// line the board shows) when it names a user ("https://host@other"), carries a query or a
// fragment; those would send the key elsewhere or every call to the wrong path.
Status checkServiceAddress(std::string_view api);

// The host of a plain http:// address whose host is not localhost, 127.0.0.0/8 or ::1;
// nullopt for any other address.
std::optional<std::string> unencryptedRemoteHost(std::string_view api);

}  // namespace varko
