// Time-based (version 1) UUIDs made in process.
//
// Defines:
//   generate_time_uuid   a fresh version-1 UUID, no daemon, no file, no system call
//   uuid_time_ns         the wall-clock time a version-1 UUID carries
//   format_uuid          the 36-character lower-case text form
//
// Layout (RFC 9562, section 5.1): a 60-bit count of 100-ns intervals since
// 1582-10-15 00:00:00 UTC split over time_low, time_mid and time_hi with the
// version 1; the variant 10; a 14-bit clock sequence; a 48-bit node id. The
// clock sequence and the node id are chosen at random once per process; the
// node id has its multicast bit set, so it can never equal a real MAC
// address (RFC 9562, section 6.10).
//
// Timestamps are strictly increasing across all threads of the process: a
// call takes the later of the clock and the last timestamp given plus one
// interval, with one atomic compare-and-swap and no lock. Ids are therefore
// unique within the process, and, with the random clock sequence and node,
// across processes. A clock stepped back keeps handing out the last time plus
// one interval per id until the clock has caught up again.
//
// Thread rules: any thread, concurrently.
#pragma once

#include <cstdint>

namespace quarlin {

// Writes a fresh version-1 UUID into out[0..15].
void generate_time_uuid(unsigned char out[16]);

// The time stamp of a version-1 UUID in nanoseconds since the Unix epoch
// (a multiple of 100). For an id of another version the result is
// meaningless.
int64_t uuid_time_ns(const unsigned char id[16]);

// Writes the 36 characters of the text form (8-4-4-4-12 lower-case hex
// digits) and a terminating NUL into text[0..36].
void format_uuid(const unsigned char id[16], char text[37]);

}  // namespace quarlin
