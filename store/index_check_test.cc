// Tests of the index checker: a sound index gives no findings, and each kind
// of damage, made by hand in the file, is named.
#include "store/index_check.h"

#include <algorithm>
#include <numeric>
#include <random>

#include "store/index_fixture.h"

namespace store {
namespace {

// Builds an index with several leaves and some free nodes, and holds the checker's findings
// against the state it was left in. build() writes the file and fills expected with the pairs that
// should remain. A damage function then changes either bytes of the file or an element of
// expected, and findings() runs both checks on the result. The node helpers read the file anew on
// each call, so their answers change once the fields they follow are patched.
class IndexCheckTest : public IndexFixture {
 public:
  // 700 keys in shuffled order, then two thirds of them deleted, so that
  // there are free nodes.  key i has record i.
  void build() {
    make_index(9);
    std::vector<uint32_t> keys(700);
    std::iota(keys.begin(), keys.end(), 1u);
    // The fixed seed repeats the same insertion order, and so the same tree, under one standard
    // library.
    std::shuffle(keys.begin(), keys.end(), std::mt19937(5));
    for (uint32_t k : keys) ASSERT_EQ(insert(k, static_cast<int32_t>(k)), 0);
    for (uint32_t k = 1; k <= 700; ++k) {
      if (k % 3 != 0) {
        ASSERT_EQ(remove(k, static_cast<int32_t>(k)), 0);
      }
    }
    // Several damage cases patch the node at first_free; were it 0, at() would lead them into the
    // header page instead.
    ASSERT_NE(header().first_free, 0);
    // Ascending order makes expected[i] the pair of key 3 * (i + 1): the cases that touch elements
    // 10 and 20 thus change keys 33 and 63 of the 233 left.
    for (uint32_t k = 1; k <= 700; ++k)
      if (k % 3 == 0) expected.push_back(IndexPair{key(k), static_cast<int32_t>(k), 0, false});
  }
  std::vector<IndexFinding> findings(const std::vector<IndexPair>& records) {
    std::vector<IndexFinding> found;
    std::vector<IndexPair> pairs;
    // The structure check also gathers the pairs it meets in the tree, which the second check
    // needs, so it has to run first.
    check_index_structure(handle_, IndexCheckOptions{"TEST.X01", 9, true}, collect_findings(found),
                          &pairs);
    check_index_pairs(pairs, records, "TEST.X01", collect_findings(found));
    return found;
  }
  int32_t root() { return header().root; }
  int32_t first_leaf() { return header().first_leaf; }
  int32_t second_leaf() { return get_i32(node(first_leaf()).data() + kNodeNext); }
  // Page 0 is the header, so node n starts n whole pages into the file.
  long at(int32_t n, int field) { return long{n} * kIndexPageSize + field; }
  // Entries count from 1 and take 13 bytes, nine of key and a four-byte number: entry 3 starts 26
  // bytes behind the node header.
  long entry_at(int32_t n, int i) { return at(n, kNodeHeaderSize + (i - 1) * 13); }

  std::vector<IndexPair> expected;
};

TEST_F(IndexCheckTest, SoundIndexHasNoFindings) {
  build();
  const std::vector<IndexFinding> found = findings(expected);
  for (const IndexFinding& f : found)
    ADD_FAILURE() << f.node << " " << index_fault_name(f.fault) << " " << f.detail;
}

// The damage is a plain function pointer, so its lambdas capture nothing and get the fixture as
// their argument.
struct Damage {
  const char* what;
  void (*damage)(IndexCheckTest&);
  IndexFault fault;
  bool node_named;  // the finding names the damaged node (else any node)
};

TEST_F(IndexCheckTest, EachKindOfDamageIsNamed) {
  // Bare offsets in these cases are header fields: 4 key length, 8 first free node, 12 next node,
  // 16 busy, 18 first leaf, 22 last leaf.
  const Damage cases[] = {
      {"count one short",
       [](IndexCheckTest& t) {
         const int c = get_i16(t.node(t.first_leaf()).data() + kNodeCount);
         t.patch_i16(t.at(t.first_leaf(), kNodeCount), static_cast<int16_t>(c - 1));
       },
       IndexFault::kCount, true},
      {"count above capacity",
       [](IndexCheckTest& t) { t.patch_i16(t.at(t.second_leaf(), kNodeCount), 400); },
       IndexFault::kCount, true},
      {"entries swapped",
       [](IndexCheckTest& t) {
         // This copy is taken before either patch, so the second write still gets the old entry 2.
         const std::vector<uint8_t> b = t.node(t.second_leaf());
         t.patch(t.entry_at(t.second_leaf(), 2), node_entry(b.data(), 9, 3), 13);
         t.patch(t.entry_at(t.second_leaf(), 3), node_entry(b.data(), 9, 2), 13);
       },
       IndexFault::kOrder, true},
      {"entry above the next separator",
       [](IndexCheckTest& t) {
         const int c = get_i16(t.node(t.first_leaf()).data() + kNodeCount);
         // Only the nine key bytes change. As the last entry, 5000 keeps the order inside the leaf
         // and breaks it only against the separator, which is at most 700.
         t.patch(t.entry_at(t.first_leaf(), c), t.key(5000).data(), 9);
       },
       IndexFault::kOrder, true},
      {"parent pointer",
       [](IndexCheckTest& t) { t.patch_i32(t.at(t.second_leaf(), kNodeParent), t.first_leaf()); },
       IndexFault::kParent, true},
      {"level chain next",
       [](IndexCheckTest& t) { t.patch_i32(t.at(t.first_leaf(), kNodeNext), 0); },
       IndexFault::kLevelChain, true},
      {"level chain previous",
       [](IndexCheckTest& t) {
         t.patch_i32(t.at(t.second_leaf(), kNodePrevious), t.second_leaf());
       },
       IndexFault::kLevelChain, true},
      {"first leaf", [](IndexCheckTest& t) { t.patch_i32(18, t.second_leaf()); },
       IndexFault::kFirstLeaf, false},
      {"last leaf", [](IndexCheckTest& t) { t.patch_i32(22, t.first_leaf()); },
       IndexFault::kLastLeaf, false},
      {"leaf P0 zero", [](IndexCheckTest& t) { t.patch_i32(t.at(t.second_leaf(), kNodeP0), 0); },
       IndexFault::kLeafP0, true},
      {"leaf P0 names another record",
       [](IndexCheckTest& t) { t.patch_i32(t.at(t.second_leaf(), kNodeP0), 3); },
       IndexFault::kLeafP0, true},
      {"P0 in the first leaf",
       [](IndexCheckTest& t) { t.patch_i32(t.at(t.first_leaf(), kNodeP0), 6); },
       IndexFault::kLeafP0, true},
      {"free stack into the tree",
       [](IndexCheckTest& t) { t.patch_i32(t.at(t.header().first_free, kNodeParent), t.root()); },
       IndexFault::kFreeStack, false},
      {"free stack loop",
       [](IndexCheckTest& t) {
         const int32_t n = t.header().first_free;
         // Free nodes are linked through their parent field, so a node naming itself there gives a
         // chain that never reaches 0.
         t.patch_i32(t.at(n, kNodeParent), n);
       },
       IndexFault::kFreeStack, false},
      {"free node not empty",
       [](IndexCheckTest& t) { t.patch_i16(t.at(t.header().first_free, kNodeCount), 3); },
       IndexFault::kFreeStack, false},
      {"free stack lost", [](IndexCheckTest& t) { t.patch_i32(8, 0); }, IndexFault::kLostNode,
       false},
      {"child reached twice",
       [](IndexCheckTest& t) {
         // The child number follows the nine key bytes, so P0 and entry 1 now lead to the same
         // child. With 233 keys and room for 155 in a node, the root is a branch.
         t.patch_i32(t.at(t.root(), kNodeP0),
                     get_i32(node_entry(t.node(t.root()).data(), 9, 1) + 9));
       },
       IndexFault::kDepth, false},
      {"busy", [](IndexCheckTest& t) { t.patch_i16(16, 1); }, IndexFault::kBusy, false},
      {"key length", [](IndexCheckTest& t) { t.patch_i16(4, 40); }, IndexFault::kHeader, false},
      {"next node beyond the file", [](IndexCheckTest& t) { t.patch_i32(12, 500); },
       IndexFault::kHeader, false},
      {"entry without its record",
       [](IndexCheckTest& t) { t.expected.erase(t.expected.begin() + 10); },
       IndexFault::kEntryWithoutRecord, true},
      {"record without its entry",
       [](IndexCheckTest& t) {
         // build() deleted key 1, so this record has no entry; the file itself stays as it was.
         t.expected.push_back(IndexPair{t.key(1), 1, 0, false});
       },
       IndexFault::kRecordWithoutEntry, false},
      {"entry with another key value", [](IndexCheckTest& t) { t.expected[20].key = t.key(9999); },
       IndexFault::kEntryWithoutRecord, true},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    // build() appends to expected, so pairs left from the case before would appear twice.
    expected.clear();
    build();
    // Read before the damage, because the case that zeroes the first leaf's next pointer would
    // make second_leaf() answer 0.
    const int32_t second = second_leaf();
    c.damage(*this);
    const std::vector<IndexFinding> found = findings(expected);
    const bool named = std::any_of(found.begin(), found.end(), [&](const IndexFinding& f) {
      return f.fault == c.fault && std::string(f.file) == "TEST.X01";
    });
    EXPECT_TRUE(named) << index_fault_name(c.fault);
    // The kEntryWithoutRecord cases alter the record list and no node, so there is no damaged leaf
    // to look for.
    if (c.node_named && c.fault != IndexFault::kEntryWithoutRecord) {
      const bool at_node = std::any_of(found.begin(), found.end(), [&](const IndexFinding& f) {
        // The cases that get here damage one of the first two leaves, and a finding at either is
        // accepted.
        return f.fault == c.fault && (f.node == second || f.node == header().first_leaf);
      });
      EXPECT_TRUE(at_node);
    }
    close_index();
  }
}

}  // namespace
}  // namespace store
