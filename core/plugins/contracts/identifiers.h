// Identifier rules of plug-in packages: local keys, reverse-domain plug-in IDs and X.Y.Z
// versions, and the runtime identifier both manifest generations name.
#pragma once

#include <string_view>

namespace qs::plugins::contracts {

// The generation of the WebAssembly runtime's manifests that plug-in packages are built for.
inline constexpr std::u16string_view kRuntimeIdentifier = u"quobi-wasm-v1";
inline constexpr std::u16string_view kEntryName = u"plugin.wasm";

// "a" to "z" first, then "a" to "z", "0" to "9" or "-", not ending with "-". No length limit.
bool local_key_valid(std::u16string_view text);
// Two or more "."-separated local keys, not starting with "builtin".
bool plugin_id_valid(std::u16string_view text);
// Three "."-separated parts of 1 to 9 digits, none of two or more digits starting with "0".
bool version_valid(std::u16string_view text);

}  // namespace qs::plugins::contracts
