#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tolva::helper {

// Writes settings given as name and value pairs into the settings key, and nowhere else: every
// name must be one of the settings the helper writes and every value must read back as given;
// otherwise nothing is written. The registry's folder and the key's folders must be root's
// alone (a missing key is made, root's). Gives the helper's exit code, with the reason in `why`
// when it is not kDone.
int WriteSettings(std::span<const std::string_view> pairs, std::string& why);

}  // namespace tolva::helper
