// The protocol number that the service answers and its typed clients ask for.
#pragma once

namespace Ravo {

constexpr int kProtocol = 2050;

}  // namespace Ravo
