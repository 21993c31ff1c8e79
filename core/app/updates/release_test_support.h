// Release index entries for the tests: a proper release of a version, which the tests then
// break one piece at a time by replacing text.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qs::app::updates::testing {

inline const std::string kPage = "https://code.example.org/quobi/quobi-snap";
inline const std::string kMirror = "https://dl.example.org/quobi-snap";
inline const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

inline std::string asset(const std::string &version, const std::string &file, const std::string &size) {
  return R"({"name":")" + file + R"(","state":"uploaded","browser_download_url":")" + kPage + "/releases/download/v" +
         version + "/" + file + R"(","size":)" + size + R"(,"digest":"sha256:)" + kDigest + R"("})";
}

// A release of the version with its three platform files and the macOS feed.
inline std::string release(const std::string &version) {
  return R"({"url":"ignored","draft":false,"prerelease":false,"tag_name":"v)" + version + R"(","html_url":")" + kPage +
         "/releases/tag/v" + version + R"(","published_at":"2026-03-01T10:00:00Z","assets":[)" +
         asset(version, "quobisnap-" + version + "-macos-arm64.zip", "1048576") + "," +
         asset(version, "quobisnap-" + version + "-windows-x64.zip", "2097152") + "," +
         asset(version, "quobisnap-" + version + "-linux-x64.tar.gz", "3145728") + "," +
         asset(version, "macos.xml", "2048") + "]}";
}

inline std::string replaced(std::string text, const std::string &from, const std::string &to) {
  size_t at = text.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << from << " in " << text;
    return text;
  }
  text.replace(at, from.size(), to);
  return text;
}

}  // namespace qs::app::updates::testing
