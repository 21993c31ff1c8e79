/*
 * A fixed table of four annotation tools, each giving a catalog name, a toolbar title, an icon
 * name and a tool kind from 1 to 4. contributions returns a span over it in toolbar order.
 */
#include "features/capture/extensions/annotations/contributions.h"

namespace qs::features::capture::extensions::annotations {
namespace {

constexpr AnnotationToolContribution kTools[] = {
    {u"rectangle", u"矩形", u"rectangle", 1},
    {u"arrow", u"箭头", u"arrow", 2},
    {u"text", u"文字", u"text", 3},
    {u"cover", u"遮挡", u"redact", 4},
};

}  // namespace

std::span<const AnnotationToolContribution> contributions() { return kTools; }

}  // namespace qs::features::capture::extensions::annotations
