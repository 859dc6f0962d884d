#pragma once
// Failures below the level of a job: a short outer text ("opening an SSH
// channel", "reading {path}") over the causes that led to it. Shown alone only
// the outer text is written; in full form every text, outermost first,
// joined by ": ".
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "proto/result.h"

namespace tovra::host {

class ChainError {
 public:
  explicit ChainError(std::string text) { texts_.push_back(std::move(text)); }

  // This failure as the cause of a new outer text.
  ChainError wrap(std::string context) && {
    texts_.insert(texts_.begin(), std::move(context));
    return std::move(*this);
  }

  const std::string& text() const { return texts_.front(); }
  std::string full() const {
    std::string out;
    for (const auto& t : texts_) {
      if (!out.empty()) out += ": ";
      out += t;
    }
    return out;
  }

 private:
  std::vector<std::string> texts_;  // outermost first, never empty
};

template <class T>
using HostResult = Result<T, ChainError>;

// The result of an operation that yields nothing but may fail.
using HostStatus = Result<std::monostate, ChainError>;
inline HostStatus host_ok() { return std::monostate{}; }

}  // namespace tovra::host
