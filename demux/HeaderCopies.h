// The copies of the stream headers that encoders repeat in front of their
// I-VOPs (visual object sequence, visual object, video object, VOL and the
// user data after it), and the copy to decode with where damage hit the
// first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace m4v::demux {

using HeaderCopy = std::vector<uint8_t>;

// Appends to `copies` the header copies in `data`, each from the first start
// code of its group up to the GOV or VOP start code after its VOL (64 KB at
// most), until `copies` holds `limit`.
void FindHeaderCopies(const uint8_t* data, size_t size, size_t limit, std::vector<HeaderCopy>& copies);

// The headers to decode with. The first copy, unless `readable` refuses it
// (then the first it accepts, if any), or unless the copies of its length,
// three or more, agree byte by byte on other headers that it departs from
// only in one short run of bytes: damage made that (each copy damaged
// elsewhere still agrees with the others), where a stream whose settings
// changed departs over more. Empty for no copies.
HeaderCopy ChooseHeaderCopy(const std::vector<HeaderCopy>& copies,
                            const std::function<bool(const HeaderCopy&)>& readable);

}  // namespace m4v::demux
