#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace Calverin {

class TxPacket;

// Keeps the enabled IPv4 header and UDP/TCP checksums of a frame of fixed size correct while
// a few of its bytes change from frame to frame (field modifiers, time and sequence tags):
// the checksums are adjusted by the difference between the bytes replaced and the bytes
// written (RFC 1624), instead of being summed over the frame anew. The results are those of
// a full computation.
class IncrementalChecksums {
 public:
  // A run of bytes of the frame (from its start) that changes per frame.
  struct Region {
    uint16_t offset = 0;
    uint16_t length = 0;  // up to 8
  };

  // The differences gathered while one frame is built, for apply(): per checksum the changes
  // of regions at even and at odd positions of its words (those are byte-swapped once, in
  // apply, rather than one by one), and a slot for the checksums a region leaves alone, so
  // that gathering takes no branch.
  struct Difference {
    uint64_t sums[5] = {0, 0, 0, 0, 0};
    uint8_t touched = 0;
  };

  // Where the changes of one region go: the checksums it counts in and their Difference slots
  // (2 * checksum, plus 1 where the region starts at an odd position of the checksum's words;
  // the unused slot where it is no part of that checksum).
  struct Route {
    uint8_t targets = 0;  // bit per checksum
    uint8_t slots[2] = {4, 4};
  };

  // Plans for the frame as it stands, its enabled checksums correct, and the regions that
  // will change. Answers false when some region touches a checksum in a way this cannot
  // follow (a checksum field itself, the protocol byte of a pseudo-header, a region across
  // two headers); the frame's checksums must then be computed in full.
  bool prepare(const TxPacket& frame, const std::vector<Region>& regions);

  // Around the write of region `index`: the sum of its bytes before the write, then the
  // difference the write made, gathered for apply().
  uint16_t before(const uint8_t* data, unsigned index) const {
    const Region& region = mRegions[index].region;
    return SumOfBytes(data + region.offset, region.length);
  }
  void after(const uint8_t* data, unsigned index, uint16_t before, Difference& difference) const {
    const Planned& planned = mRegions[index];
    if (planned.route.targets == 0) return;
    Add(planned.route, before, SumOfBytes(data + planned.region.offset, planned.region.length), difference);
  }
  // The same when the bytes before and after are known: sums of SumOfValue or SumOfBytes.
  void replaced(unsigned index, uint16_t before, uint16_t after, Difference& difference) const {
    const Planned& planned = mRegions[index];
    if (planned.route.targets != 0) Add(planned.route, before, after, difference);
  }
  // The route of region `index`, for a caller that keeps it beside its own data.
  const Route& route(unsigned index) const { return mRegions[index].route; }
  static void Add(const Route& route, uint16_t before, uint16_t after, Difference& difference) {
    uint32_t change = static_cast<uint16_t>(~before) + static_cast<uint32_t>(after);
    change = (change & 0xFFFF) + (change >> 16);
    difference.sums[route.slots[L4]] += change;
    difference.sums[route.slots[L3]] += change;
    difference.touched |= route.targets;
  }
  // What SumOfBytes gives for the `length` least significant bytes of the value written
  // big-endian (the bytes a field modifier writes).
  static uint16_t SumOfValue(uint64_t value, unsigned length) {
    const uint64_t kept = length >= 8 ? value : value & ((uint64_t{1} << (8 * length)) - 1);
    const uint64_t words = (length & 1) ? kept << 8 : kept;  // an odd last byte is a high byte
    uint64_t sum = (words & 0xFFFF) + (words >> 16 & 0xFFFF) + (words >> 32 & 0xFFFF) + (words >> 48);
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>((sum & 0xFFFF) + (sum >> 16));
  }

  // SumOfValue for one length, its mask and shift worked out once: a run of frames sums the
  // values of one field so.
  struct ValueSummer {
    explicit ValueSummer(unsigned length)
        : mask(length >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * length)) - 1), shift((length & 1) ? 8 : 0) {}
    uint16_t operator()(uint64_t value) const {
      const uint64_t words = (value & mask) << shift;
      uint64_t sum = (words & 0xFFFF) + (words >> 16 & 0xFFFF) + (words >> 32 & 0xFFFF) + (words >> 48);
      sum = (sum & 0xFFFF) + (sum >> 16);
      return static_cast<uint16_t>((sum & 0xFFFF) + (sum >> 16));
    }
    uint64_t mask;
    unsigned shift;
  };
  // ValueSummer for fields of up to two bytes, whose sum is the value's bytes as they stand.
  struct ShortValueSummer {
    explicit ShortValueSummer(unsigned length)
        : mask(length >= 2 ? 0xFFFF : length == 1 ? 0xFF : 0), shift(length == 1 ? 8 : 0) {}
    uint16_t operator()(uint64_t value) const { return static_cast<uint16_t>((value & mask) << shift); }
    uint32_t mask;
    unsigned shift;
  };

  // Writes the adjusted checksums into the frame's bytes. A result that the adjustment cannot
  // tell from its other form of zero leaves that checksum to the full computation: its flag
  // is added to the dirty offload flags.
  void apply(uint8_t* data, uint8_t& dirtyFlags, const Difference& difference) const {
    for (unsigned t = 0; t < 2; ++t) {
      if (!(difference.touched & (1u << t))) continue;
      const Checksum& checksum = mChecksums[t];
      // HC' = ~(~HC + ~m + m'), RFC 1624 equation 3, over all the frame's changes at once.
      // Swapping the bytes of a ones' complement sum is the sum of the swapped parts.
      uint16_t stored;
      std::memcpy(&stored, data + checksum.offset, 2);
      const uint32_t odd = Fold(difference.sums[2 * t + 1]);
      uint64_t sum = static_cast<uint16_t>(~__builtin_bswap16(stored)) + Fold(difference.sums[2 * t]) +
                     ((odd << 8 | odd >> 8) & 0xFFFF);
      while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
      if (sum == 0) {
        // Only all-zero parts sum to 0: the full sum may be 0xFFFF, which this cannot tell.
        dirtyFlags |= checksum.dirtyFlag;
        continue;
      }
      uint16_t value = static_cast<uint16_t>(~sum);
      if (checksum.udp && value == 0) value = 0xFFFF;
      stored = __builtin_bswap16(value);
      std::memcpy(data + checksum.offset, &stored, 2);
    }
  }

  // The checksum fields that a run of frames carries from one frame to the next, as the frame
  // stores them: a run that builds its frames in turns in two buffers keeps them here.
  struct Stored {
    uint16_t values[2] = {0, 0};
  };
  void load(const uint8_t* data, const Route& route, Stored& stored) const {
    for (unsigned t = 0; t < 2; ++t) {
      if (route.targets & (1u << t)) std::memcpy(&stored.values[t], data + mChecksums[t].offset, 2);
    }
  }
  // The same for every checksum of `targets` (bits as in Route::targets).
  void load(const uint8_t* data, uint8_t targets, Stored& stored) const {
    for (unsigned t = 0; t < 2; ++t) {
      if (targets & (1u << t)) std::memcpy(&stored.values[t], data + mChecksums[t].offset, 2);
    }
  }
  // Writes the checksum fields of `targets` from `stored`: a buffer that held an older
  // frame of the run then carries the current ones.
  void store(const Stored& stored, uint8_t* data, uint8_t targets) const {
    for (unsigned t = 0; t < 2; ++t) {
      if (targets & (1u << t)) std::memcpy(data + mChecksums[t].offset, &stored.values[t], 2);
    }
  }
  // The checksums that some region counts in (bits as in Route::targets).
  uint8_t targets() const {
    uint8_t all = 0;
    for (const Planned& planned : mRegions) all |= planned.route.targets;
    return all;
  }
  // Copies the checksum fields of the targets from one buffer of the frame to another.
  void copyFields(const uint8_t* from, uint8_t* to, uint8_t targets) const {
    for (unsigned t = 0; t < 2; ++t) {
      if (targets & (1u << t)) std::memcpy(to + mChecksums[t].offset, from + mChecksums[t].offset, 2);
    }
  }
  // apply() for the one change of a single region with this route (before and after as for
  // Add), from the checksums in `stored`: the results go there and into data. Answers the
  // dirty flags of the checksums left to the full computation (data and stored then keep
  // the old value).
  uint8_t adjust(Stored& stored, uint8_t* data, const Route& route, uint16_t before, uint16_t after) const {
    uint32_t change = static_cast<uint16_t>(~before) + static_cast<uint32_t>(after);
    change = (change & 0xFFFF) + (change >> 16);
    const uint32_t swapped = (change << 8 | change >> 8) & 0xFFFF;
    uint8_t dirty = 0;
    for (unsigned t = 0; t < 2; ++t) {
      if (!(route.targets & (1u << t))) continue;
      const Checksum& checksum = mChecksums[t];
      uint32_t sum = static_cast<uint16_t>(~__builtin_bswap16(stored.values[t])) +
                     ((route.slots[t] & 1) ? swapped : change);
      sum = (sum & 0xFFFF) + (sum >> 16);
      if (sum == 0) {  // as in apply
        dirty |= checksum.dirtyFlag;
        continue;
      }
      uint16_t value = static_cast<uint16_t>(~sum);
      if (checksum.udp && value == 0) value = 0xFFFF;
      stored.values[t] = __builtin_bswap16(value);
      std::memcpy(data + checksum.offset, &stored.values[t], 2);
    }
    return dirty;
  }

  // The checksums of a run of frames in which the bytes of one region alone change, each
  // taken straight from the run's first frame: ~HC' = ~HC + ~m + m' (RFC 1624) with HC and m
  // those of the first frame, so that no frame waits for the checksum of the one before.
  // A result this cannot tell from its other form of zero is left to the full computation,
  // as in apply; every other one is the full computation's, so the bytes are the same as
  // frame-by-frame adjustment gives.
  struct RunChecksums {
    struct One {
      uint32_t rest = 0;  // ~HC + ~m of the first frame, folded, in the checksum's byte order
      uint16_t offset = 0;
      bool odd = false;  // the region starts at an odd position of the checksum's words
      bool udp = false;
      uint8_t dirtyFlag = 0;
    };
    One ones[2];
    unsigned count = 0;
  };
  // For the region of `route` whose bytes sum to `regionSum` (SumOfValue or SumOfBytes) in
  // the frame whose checksums `stored` holds.
  RunChecksums run(const Stored& stored, const Route& route, uint16_t regionSum) const {
    RunChecksums run;
    const uint32_t replaced = static_cast<uint16_t>(~regionSum);
    for (unsigned t = 0; t < 2; ++t) {
      if (!(route.targets & (1u << t))) continue;
      RunChecksums::One& one = run.ones[run.count++];
      one.odd = route.slots[t] & 1;
      uint32_t rest = static_cast<uint16_t>(~__builtin_bswap16(stored.values[t])) +
                      (one.odd ? ((replaced << 8 | replaced >> 8) & 0xFFFF) : replaced);
      one.rest = (rest & 0xFFFF) + (rest >> 16);
      one.offset = mChecksums[t].offset;
      one.udp = mChecksums[t].udp;
      one.dirtyFlag = mChecksums[t].dirtyFlag;
    }
    return run;
  }
  // Writes the checksums of the frame in `data` whose region sums to `regionSum`; answers the
  // dirty flags of those left to the full computation (their bytes are not written).
  static uint8_t WriteRun(const RunChecksums& run, uint8_t* data, uint16_t regionSum) {
    uint8_t dirty = 0;
    for (unsigned k = 0; k < run.count; ++k) dirty |= WriteRunOne(run.ones[k], data, regionSum);
    return dirty;
  }
  // The same for one of the checksums.
  static uint8_t WriteRunOne(const RunChecksums::One& one, uint8_t* data, uint16_t regionSum) {
    uint32_t sum = one.rest + (one.odd ? static_cast<uint16_t>(regionSum << 8 | regionSum >> 8) : regionSum);
    sum = (sum & 0xFFFF) + (sum >> 16);
    if (sum == 0) return one.dirtyFlag;
    uint16_t value = static_cast<uint16_t>(~sum);
    if (one.udp && value == 0) value = 0xFFFF;
    const uint16_t bytes = __builtin_bswap16(value);
    std::memcpy(data + one.offset, &bytes, 2);
    return 0;
  }

  // The ones' complement sum of up to 8 bytes as big-endian words, the first byte high.
  static uint16_t SumOfBytes(const uint8_t* data, unsigned length) {
    uint64_t words = 0;  // little-endian words: each one byte-swapped
    switch (length) {
      case 8:
        std::memcpy(&words, data, 8);
        break;
      case 4: {
        uint32_t four;
        std::memcpy(&four, data, 4);
        words = four;
        break;
      }
      case 2: {
        uint16_t two;
        std::memcpy(&two, data, 2);
        words = two;
        break;
      }
      default:
        for (unsigned i = 0; i < length; ++i) words |= static_cast<uint64_t>(data[i]) << (8 * i);
    }
    uint64_t sum = (words & 0xFFFF) + (words >> 16 & 0xFFFF) + (words >> 32 & 0xFFFF) + (words >> 48);
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(sum << 8 | (sum >> 8 & 0xFF));
  }

 private:
  enum Target : unsigned { L4 = 0, L3 = 1 };
  struct Checksum {
    uint16_t offset = 0;  // of the checksum field from the frame start
    bool udp = false;     // a result of 0 is sent as 0xFFFF
    uint8_t dirtyFlag = 0;
  };
  struct Planned {
    Region region;
    Route route;
  };

  // A sum of up to 2^48 words folded to 16 bits (0 only when all were 0).
  static uint32_t Fold(uint64_t sum) {
    sum = (sum & 0xFFFF) + (sum >> 16 & 0xFFFF) + (sum >> 32);
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>((sum & 0xFFFF) + (sum >> 16));
  }

  Checksum mChecksums[2];
  std::vector<Planned> mRegions;
};

}  // namespace Calverin
