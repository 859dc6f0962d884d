#pragma once
// Why a connection dropped, as a sentence for the status box: the network
// layer's terse texts ("closed by peer: … (code 0)", "timed out") read as
// what happened, without protocol codes, capitalised and ended.
//
// Thread: any (pure).
#include <string>
#include <string_view>

namespace tovra::app {

std::string connection_reason(std::string_view error);

}  // namespace tovra::app
