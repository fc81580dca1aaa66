#pragma once
// How a secret that slipped into a message (a server's error, a provider's answer) is hidden before
// the message reaches a log, a screen or an event row: one mark for every program.

#include <string>
#include <string_view>

namespace lumbra {

// `text` with every occurrence of `secret` replaced by "****" (unchanged when secret is empty).
std::string OcultaSegredo(std::string text, std::string_view secret);

}  // namespace lumbra
