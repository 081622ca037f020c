#pragma once
// Sizes and marks of the client's module state (the state itself is the
// session, client/session.h).
namespace qv {

// Local addresses and their default gateways; entry 0 is the chosen pair.
constexpr int kIdentityEntries = 10;

// Chat-slot socket table: a chat socket index 0..24, -1 for the gateway
// connection, -100 for none.
constexpr int kNoSocket = -100;

} // namespace qv
