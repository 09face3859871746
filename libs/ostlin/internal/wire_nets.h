// Wire nets and open wire ends of a drawing's wire segments.
//
// Two segments are in one net when
//   (a) an end point of one equals an end point of the other (to six decimals), or
//   (b) both list a connection to the same object, or one lists a connection to the other,
//       unless that object is a block insert (or an attribute of one): a device ends a net.
//       Only a terminal (kind TERM) passes its net through, and only while wire nets are not
//       formed by device.
// Nets are numbered 1, 2, ... in the order of their first segment; a net's segments keep the
// drawing order. An end of a segment is open ("unconnected wire") when the segment lists no
// connection at that end and no other segment ends at the same point.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "libs/ostlin/internal/handle_map.h"
#include "libs/ostlin/records.h"

class QorEcDatabase;

namespace ostlin::detail {

struct SegmentInput {
    std::unique_ptr<QorEcWireSeg> seg;
    uint64_t handle = 0;                // the segment's own handle, 0 for none
    std::vector<uint64_t> connHandles;  // per connection of seg, 0 for none
};

struct DeviceInfo {
    uint64_t insert = 0;  // handle of the block insert (the object itself or its owner)
    bool terminal = false;
};

// Moves the segments into nets of `model` and adds its open wire ends. `devices` maps the
// handles of block inserts and of their attributes to the insert's kind.
void FormWireNets(std::vector<SegmentInput>& segments, const HandleMap<DeviceInfo>& devices,
                  bool byDevice, QorEcDatabase& model);

}  // namespace ostlin::detail
