/*
 * Tests the panel-properties helpers. A case table pins the visibility mask for each tool, shape
 * and contribution, including unknown tools and contributions that yield 0. A second test pins the
 * exact key order and values of a number descriptor, and the range that the style table gives a
 * second property.
 */
#include "features/capture/extensions/annotations/panel_properties.h"

#include <gtest/gtest.h>

#include "shared/protocol/json_io.h"

namespace qs::features::capture::extensions::annotations {
namespace {

// Each row gives a tool, a shape, a contribution and the mask expected. With the numbered
// rectangle, tool 1 drops from 0x17 to 0x07 (bits 0 to 2) for both shapes. Any other tool or
// contribution gives 0.
TEST(PropertyVisibleMask, ByToolShapeAndContribution) {
  struct Case {
    int32_t tool;
    int32_t shape;
    std::u16string_view contribution;
    int32_t mask;
  };
  // Tool 4, shape 2 is the only row here that sets bits 4 and 5 (0x30). Tools 0, 5 and -1 fall
  // outside the known kinds and give 0.
  const Case cases[] = {
      {1, 0, u"", 0x17},
      {1, 1, u"", 0x17},
      {2, 0, u"", 0x07},
      {3, 0, u"", 0x0B},
      {4, 0, u"", 0x13},
      {4, 1, u"", 0x13},
      {4, 2, u"", 0x30},
      {1, 0, kNumberedRectangle, 0x07},
      {1, 1, kNumberedRectangle, 0x07},
      {4, 0, kNumberedRectangle, 0},
      {2, 0, kNumberedRectangle, 0},
      {1, 0, u"capture.other", 0},
      {0, 0, u"", 0},
      {5, 0, u"", 0},
      {-1, 2, u"", 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(property_visible_mask(c.tool, c.shape, c.contribution), c.mask)
        << c.tool << " " << c.shape << " " << shared::protocol::utf8(c.contribution);
  }
}

TEST(NumericDescriptor, KeysInOrderWithTheStyleTableRange) {
  using shared::protocol::to_json;
  // Property 2 takes its range 1 to 96 from the style table. The label is repeated as the tooltip.
  EXPECT_EQ(to_json(numeric_descriptor(u"style.stroke", u"线宽", 2)),
            u"{\"id\":\"style.stroke\",\"kind\":\"number\",\"label\":\"线宽\",\"tooltip\":\"线宽\",\"property\":2,"
            u"\"min\":1,\"max\":96,\"step\":1,\"displayScale\":1,\"width\":54,\"labelWidth\":24}");
  // Property 5 gets a different range (4 to 48), which shows that min and max follow the property.
  auto block = numeric_descriptor(u"style.blockSize", u"颗粒", 5);
  EXPECT_EQ(block.find(u"min")->as_number(), 4);
  EXPECT_EQ(block.find(u"max")->as_number(), 48);
}

}  // namespace
}  // namespace qs::features::capture::extensions::annotations
