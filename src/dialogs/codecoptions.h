// The configuration form of an AVI compressor: one row per private option
// of its encoder, kept as "name=value:..." in the codec's state.
#pragma once

#include <string>
#include <vector>

#include "platform/vcm.h"

namespace zelo {

struct CodecOptionRow {
  vfw::VcmOption option;
  std::string value;  // as shown in the edit
};

class CodecOptionsModel {
 public:
  CodecOptionsModel(uint32_t fcc, const std::string& options);
  std::vector<CodecOptionRow> rows;
  // name=value of every row whose value is not the encoder's default.
  std::string Compose() const;
  // OK: empty when the compressor takes the composed text (stored in
  // `options`), else why not (`options` unchanged).
  std::string Ok(std::string& options) const;

 private:
  uint32_t fcc_;
};

// Splits "a=1:b=2" into pairs (pieces without '=' are skipped).
std::vector<std::pair<std::string, std::string>> SplitCodecOptions(const std::string& options);

}  // namespace zelo
