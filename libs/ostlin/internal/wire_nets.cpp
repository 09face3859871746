#include "libs/ostlin/internal/wire_nets.h"

#include <bit>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "libs/ostlin/model.h"

namespace ostlin::detail {
namespace {

struct PointKey {
    int64_t x, y, z;
    bool exact;  // coordinates too large for the grid: their bit patterns
    bool operator==(const PointKey&) const = default;
};

struct PointKeyHash {
    size_t operator()(const PointKey& k) const {
        uint64_t h = static_cast<uint64_t>(k.x) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<uint64_t>(k.y) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        h ^= static_cast<uint64_t>(k.z) + 0x85EBCA77C2B2AE63ull + (h << 6) + (h >> 2);
        return static_cast<size_t>(h ^ k.exact);
    }
};

// Points compared to six decimals; points too far out for that grid compare exactly.
PointKey KeyOf(double x, double y, double z) {
    constexpr double kLimit = 1e12;
    if (std::fabs(x) < kLimit && std::fabs(y) < kLimit && std::fabs(z) < kLimit) {
        return {std::llround(x * 1e6), std::llround(y * 1e6), std::llround(z * 1e6), false};
    }
    return {std::bit_cast<int64_t>(x), std::bit_cast<int64_t>(y), std::bit_cast<int64_t>(z), true};
}

class UnionFind {
public:
    explicit UnionFind(size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0); }
    size_t Add() {
        parent_.push_back(parent_.size());
        return parent_.size() - 1;
    }
    size_t Find(size_t a) {
        while (parent_[a] != a) {
            parent_[a] = parent_[parent_[a]];
            a = parent_[a];
        }
        return a;
    }
    void Join(size_t a, size_t b) {
        a = Find(a);
        b = Find(b);
        if (a == b) return;
        // The smaller root stays, so a net's root is its first segment.
        if (b < a) std::swap(a, b);
        parent_[b] = a;
    }

private:
    std::vector<size_t> parent_;
};

}  // namespace

void FormWireNets(std::vector<SegmentInput>& segments, const HandleMap<DeviceInfo>& devices,
                  bool byDevice, QorEcDatabase& model) {
    const size_t n = segments.size();
    UnionFind uf(n);
    HandleMap<size_t> handleNode;  // object handle -> node
    handleNode.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        if (segments[i].handle != 0) handleNode.emplace(segments[i].handle, i);
    }
    std::unordered_map<PointKey, size_t, PointKeyHash> pointNode;
    std::unordered_map<PointKey, int, PointKeyHash> endsAt;  // segments ending at a point
    pointNode.reserve(2 * n);
    endsAt.reserve(2 * n);

    for (size_t i = 0; i < n; ++i) {
        const QorEcWireSeg& s = *segments[i].seg;
        PointKey a = KeyOf(s.startX, s.startY, s.startZ);
        PointKey b = KeyOf(s.endX, s.endY, s.endZ);
        for (const PointKey& k : {a, b}) {
            auto [it, inserted] = pointNode.emplace(k, 0);
            if (inserted) it->second = uf.Add();
            uf.Join(i, it->second);
        }
        ++endsAt[a];
        if (!(b == a)) ++endsAt[b];

        for (uint64_t target : segments[i].connHandles) {
            if (target == 0) continue;
            if (const DeviceInfo* dev = devices.find(target)) {
                if (byDevice || !dev->terminal) continue;
                // Both sides of a terminal meet at the terminal.
                if (dev->insert != 0) target = dev->insert;
            }
            auto [node, inserted] = handleNode.emplace(target, 0);
            if (inserted) *node = uf.Add();
            uf.Join(i, *node);
        }
    }

    // Open ends, while the segments are still in drawing order.
    for (size_t i = 0; i < n; ++i) {
        const QorEcWireSeg& s = *segments[i].seg;
        for (int end = 0; end < 2; ++end) {
            bool listed = false;
            for (const auto& c : s.connections) listed = listed || (c && c->endNumber == end);
            double x = end == 0 ? s.startX : s.endX;
            double y = end == 0 ? s.startY : s.endY;
            double z = end == 0 ? s.startZ : s.endZ;
            if (listed || endsAt[KeyOf(x, y, z)] > 1) continue;
            auto err = std::make_unique<QorEcWireErr>();
            err->hdl = s.hdl;
            err->wireno = s.wireno;
            err->x = x;
            err->y = y;
            err->z = z;
            err->wirelay = s.layName;
            model.getUnconnectedWires().push_back(std::move(err));
        }
    }

    std::unordered_map<size_t, QorEcWireNet*> netOfRoot;
    for (size_t i = 0; i < n; ++i) {
        size_t root = uf.Find(i);
        auto it = netOfRoot.find(root);
        if (it == netOfRoot.end()) {
            auto net = std::make_unique<QorEcWireNet>();
            net->number = static_cast<int>(model.getWireNets().size()) + 1;
            net->hdl = segments[i].seg->hdl;
            it = netOfRoot.emplace(root, net.get()).first;
            model.getWireNets().push_back(std::move(net));
        }
        it->second->segments.push_back(std::move(segments[i].seg));
    }
    segments.clear();
}

}  // namespace ostlin::detail
