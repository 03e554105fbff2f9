/*
 * Moves a codec's options between its "name=value:..." text and one row per option the codec
 * declares. The constructor gives each row its default and then takes matching values from the
 * text. Compose keeps only values that differ from the default, and Ok stores the result only when
 * vfw::VcmCheckOptions accepts it.
 */
#include "dialogs/codecoptions.h"

namespace zelo {

std::vector<std::pair<std::string, std::string>> SplitCodecOptions(const std::string& options) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  // Using <= also handles the piece after the last ':'. For example, "a=1::b=c=d" yields (a, 1)
  // and (b, c=d), and the empty piece, having no '=', is skipped.
  while (start <= options.size()) {
    size_t end = options.find(':', start);
    if (end == std::string::npos) end = options.size();
    const std::string piece = options.substr(start, end - start);
    const size_t eq = piece.find('=');
    if (eq != std::string::npos && eq > 0) out.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
    start = end + 1;
  }
  return out;
}

CodecOptionsModel::CodecOptionsModel(uint32_t fcc, const std::string& options) : fcc_(fcc) {
  for (vfw::VcmOption& o : vfw::VcmCodecOptions(fcc)) rows.push_back({o, o.fallback});
  for (const auto& [name, value] : SplitCodecOptions(options))
    for (CodecOptionRow& r : rows)
      if (r.option.name == name) r.value = value;
}

std::string CodecOptionsModel::Compose() const {
  std::string text;
  for (const CodecOptionRow& r : rows) {
    if (r.value == r.option.fallback || r.value.empty()) continue;
    if (!text.empty()) text += ':';
    text += r.option.name + "=" + r.value;
  }
  return text;
}

std::string CodecOptionsModel::Ok(std::string& options) const {
  const std::string text = Compose();
  std::string why = vfw::VcmCheckOptions(fcc_, text);
  if (why.empty()) options = text;
  return why;
}

}  // namespace zelo
