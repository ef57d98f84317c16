#pragma once
// The long-value reader: an IniFile whose string reads return up to 32767 characters, for values
// that outgrow the standard 2047 (OAuth tokens, translated texts).

#include <utility>

#include "store/IniFile.h"

namespace vandrel {

class HugeIniFile : public IniFile {
 public:
  static constexpr std::size_t kValueLimit = 32767;

  explicit HugeIniFile(std::filesystem::path file, int ansiCodePage = kDefaultAnsiCodePage)
      : IniFile(std::move(file), kValueLimit, ansiCodePage) {}
};

}  // namespace vandrel
