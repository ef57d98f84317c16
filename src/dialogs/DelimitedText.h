#pragma once
// Lines joined into one stored text and split back, with a single-character delimiter and
// strict delimiting: only items holding the delimiter or a double quote are quoted (inner quotes
// doubled); blanks are kept as they are. Used for the note of a connection ("|").

#include <string>
#include <vector>

namespace vandrel {

std::string JoinDelimited(const std::vector<std::string>& items, char delimiter);
std::vector<std::string> SplitDelimited(const std::string& text, char delimiter);

// The lines of a multi-line text box as the note keeps them: a final line break adds no line.
std::vector<std::string> TextLines(const std::string& text);

}  // namespace vandrel
