// Facts about this process that reports and checks read (from /proc on Linux). An interface,
// so a test can give fixed figures.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace qs::platform {

struct MemoryFacts {
  uint64_t residentBytes = 0;      // VmRSS
  uint64_t proportionalBytes = 0;  // Pss of smaps_rollup (shared pages divided among sharers)
};

class ProcessFacts {
 public:
  virtual ~ProcessFacts() = default;
  virtual int64_t pid() const = 0;
  virtual std::optional<MemoryFacts> memory() const = 0;
  // Live child processes of this process.
  virtual std::vector<int64_t> children() const = 0;
};

class ProcProcessFacts final : public ProcessFacts {
 public:
  int64_t pid() const override;
  std::optional<MemoryFacts> memory() const override;
  std::vector<int64_t> children() const override;
};

// "VmRSS:   1234 kB" style figures of a /proc status text, in bytes.
std::optional<uint64_t> procKilobytes(const QString &text, const QString &field);

}  // namespace qs::platform
