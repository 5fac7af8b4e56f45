#pragma once
// A worker's result (a decoded picture) handed to its caller. Memory shared between two processes
// is costly here at every first touch of every page by each side (it cannot use huge pages), so
// the caller copies the bytes straight out of the worker's memory into its own (one copy by the
// system, into huge pages), a piece at a time, and the worker gives each piece back as soon as it
// is copied: the two hold no more than one piece twice. Where the system does not let the caller
// read the worker's memory, the worker hands it a block of shared memory instead.
#include <cstddef>
#include <cstdint>

#include "platform/confined/channel.h"

namespace platform::confined {

inline constexpr std::uint32_t kOfferKind = 0x2146464f;  // "OFF!"
// The most the worker and its caller hold twice while the bytes go over.
inline constexpr std::uint64_t kTransferPiece = std::uint64_t{64} << 20;

// In the worker: offers size bytes at data (which it may no longer use afterwards: each piece is
// given back to the system once the caller has it) and waits until the caller has them all.
// False when the caller went away.
bool OfferBytes(const Channel& channel, void* data, std::size_t size);

// In the caller, on the worker's offer (message): copies exactly size bytes into into. False when
// the offer is not of size bytes or the copy fails.
bool TakeOffer(const Channel& channel, const std::vector<std::uint8_t>& message, void* into, std::size_t size);

// Memory for a picture of size bytes, in huge pages where the system gives them (first touches
// cost far less); released by std::free. Null when none is left.
void* AllocatePicture(std::size_t size);

}  // namespace platform::confined
