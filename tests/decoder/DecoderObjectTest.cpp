// Life cycle of the exported object, the picture-size query and the host
// protocol of the decoding calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CMPEG4Ipp5Dec.h"
#include "core/DecoderState.h"
#include "core/FrameStore.h"
#include "decoder/StreamProbe.h"
#include "support/StreamWriter.h"

namespace m4v {
namespace {

using test::BitWriter;
using test::VolParams;
using test::VopParams;

// WriteStreamHeaders ends with a video_object_start_code, so the VOL has to be written straight
// after it. User data goes behind the VOL, and a null userData leaves that unit out.
std::vector<uint8_t> Headers(const VolParams& vol, const char* userData = nullptr) {
    BitWriter w;
    test::WriteStreamHeaders(w);
    test::WriteVol(w, vol);
    if (userData) test::WriteUserData(w, userData);
    return w.Bytes();
}

// An I-VOP whose macroblocks carry no texture beyond a zero DC differential:
// with quantiser 4 (DC scaler 8) every sample reconstructs to 128.
void WriteGreyIntraVop(BitWriter& w, const VolParams& vol, int increment) {
    // Coding type 0 is an I-VOP, so the picture needs no reference and can come first in a stream.
    VopParams vop;
    vop.codingType = 0;
    vop.timeIncrement = increment;
    vop.quant = 4;
    test::WriteVopHeader(w, vol, vop);
    // Partly covered macroblocks count as whole ones: 48x32 gives 3 * 2 = 6, and 176x144 gives 11
    // * 9 = 99. Too few macroblocks would leave the end of the picture without data.
    const int mbs = ((vol.width + 15) / 16) * ((vol.height + 15) / 16);
    for (int i = 0; i < mbs; ++i) {
        // Macroblock type 3 is intra with an unchanged quantiser. The zero chroma pattern here and
        // the zero luma pattern below announce that no AC coefficients follow, so just the six DC
        // values are written.
        test::WriteIntraMcbpc(w, 3, 0);
        w.PutBit(0);  // ac_pred_flag
        test::WriteCbpy(w, 0);
        // Blocks 0 to 3 are luma and 4 and 5 are chroma. The last argument tells them apart
        // because MPEG-4 codes the DC size with a different table for each.
        for (int b = 0; b < 6; ++b) test::WriteIntraDc(w, 0, b >= 4);
    }
    test::FinishVop(w);
}

void WriteUncodedVop(BitWriter& w, const VolParams& vol, int type, int increment) {
    VopParams vop;
    vop.codingType = type;
    vop.timeIncrement = increment;
    // With vop_coded 0 the picture ends after its header, so FinishVop follows at once and no
    // macroblocks are written.
    vop.coded = 0;
    test::WriteVopHeader(w, vol, vop);
    test::FinishVop(w);
}

unsigned long Size(const std::vector<uint8_t>& v) { return static_cast<unsigned long>(v.size()); }

// ---------------------------------------------------------------- life cycle

TEST(DecoderObject, ConstructionGivesAZeroedStateWithOneHolder) {
    CMPEG4Ipp5Dec d;
    EXPECT_EQ(d.intraReferenceMode, 1);
    EXPECT_EQ(d.firstCallDone, 0);
    ASSERT_NE(d.state, nullptr);
    EXPECT_EQ(d.GetStateHolders(), 1);
    EXPECT_EQ(d.state->frames.current.yPlane, nullptr);
    EXPECT_EQ(d.state->frames.output, nullptr);
    EXPECT_EQ(d.state->frames.timeBase, 0);
}

TEST(DecoderObject, CreateAndDeleteFollowTheSlotRules) {
    void* slot = nullptr;
    // Create fills a slot that holds null and reports 1.
    ASSERT_EQ(CMPEG4Ipp5Dec::Create(&slot), 1);
    ASSERT_NE(slot, nullptr);
    EXPECT_NE(static_cast<CMPEG4Ipp5Dec*>(slot)->state, nullptr);

    void* const held = slot;
    // An occupied slot is refused and its pointer stays as it was. Overwriting it would lose the
    // sole pointer to the first object.
    EXPECT_EQ(CMPEG4Ipp5Dec::Create(&slot), 0);
    EXPECT_EQ(slot, held);

    // Delete also clears the slot. That is why the second call finds nothing to do and returns 0
    // instead of releasing the same object twice.
    EXPECT_EQ(CMPEG4Ipp5Dec::Delete(&slot), 1);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(CMPEG4Ipp5Dec::Delete(&slot), 0);
    EXPECT_EQ(CMPEG4Ipp5Dec::Delete(nullptr), 0);
    EXPECT_EQ(CMPEG4Ipp5Dec::Create(nullptr), 0);
}

TEST(DecoderObject, DeleteReleasesASetUpFrameStore) {
    void* slot = nullptr;
    ASSERT_EQ(CMPEG4Ipp5Dec::Create(&slot), 1);
    std::vector<uint8_t> headers = Headers(VolParams{});
    // FirstDecoder sets up the frame store, so the Delete below has picture planes to release as
    // well as the object and its state.
    ASSERT_EQ(static_cast<CMPEG4Ipp5Dec*>(slot)->FirstDecoder(headers.data(), Size(headers)), 1);
    EXPECT_EQ(CMPEG4Ipp5Dec::Delete(&slot), 1);  // the leak checker sees anything left
}

// Both objects use one state after assignment; destroying both releases it
// once (the address sanitizer sees a double release, the leak checker a lost
// one).
TEST(DecoderObject, AssignmentSharesTheStateUntilTheLastHolderGoes) {
    auto* a = new CMPEG4Ipp5Dec;
    auto* b = new CMPEG4Ipp5Dec;
    // No headers are parsed here. The size is put into the state by hand because SetUp builds the
    // frame store from it; 0 is its success value.
    a->state->vol.video_object_layer_width = 32;
    a->state->vol.video_object_layer_height = 32;
    ASSERT_EQ(m4v::SetUp(*a->state), 0);
    a->firstCallDone = 1;

    *b = *a;
    // The state b was constructed with has lost its one holder by now, and a's state has gained a
    // second.
    EXPECT_EQ(b->state, a->state);
    EXPECT_EQ(a->GetStateHolders(), 2);
    EXPECT_EQ(b->firstCallDone, 1);

    delete a;
    EXPECT_EQ(b->GetStateHolders(), 1);
    // Writes 64 bytes, well inside a 32x32 luma plane. If deleting a had released the planes, the
    // address sanitizer would stop here.
    std::memset(b->state->frames.current.yPlane, 7, 64);  // still owned
    delete b;
}

TEST(DecoderObject, AssignmentReleasesTheTargetsOwnStateAndIsSelfSafe) {
    CMPEG4Ipp5Dec a, b, c;
    // b gets a set-up state, so the assignment to it further down has real planes to release and
    // not just an empty state.
    b.state->vol.video_object_layer_width = 16;
    b.state->vol.video_object_layer_height = 16;
    ASSERT_EQ(m4v::SetUp(*b.state), 0);

    // The reference makes the next line a self-assignment. Releasing the old state before taking
    // the new one would drop the sole holder and free the state still in use, so the count has to
    // stay at 1.
    CMPEG4Ipp5Dec& sameAsA = a;
    a = sameAsA;
    EXPECT_EQ(a.GetStateHolders(), 1);

    b = a;  // b's set-up state had one holder: released here
    // c joins through b, not through a directly. All three objects now hold the state a was
    // constructed with, hence the count of 3.
    c = b;
    EXPECT_EQ(a.GetStateHolders(), 3);
    c = a;  // already shared: no change
    EXPECT_EQ(a.GetStateHolders(), 3);
    CMPEG4Ipp5Dec& sameAsC = c;
    c = sameAsC;
    EXPECT_EQ(a.GetStateHolders(), 3);
}

TEST(DecoderObject, SetIntraReferenceModeReachesTheStateAtFirstDecoder) {
    CMPEG4Ipp5Dec d;
    // The setter is called before any headers, and the object's own field shows the value at once.
    // The state's copy is checked after FirstDecoder has run.
    d.SetIntraReferenceMode(0);
    EXPECT_EQ(d.intraReferenceMode, 0);
    std::vector<uint8_t> headers = Headers(VolParams{});
    ASSERT_EQ(d.FirstDecoder(headers.data(), Size(headers)), 1);
    EXPECT_EQ(d.state->intraReferenceMode, 0);
}

// ---------------------------------------------------------------- GetRes

struct SizeQuery {
    // Has no initial value; QuerySize assigns it before the struct is returned.
    int result;
    // 0xAAAA is a marker that none of the sizes in these tests equals. Finding it after a refused
    // query proves that GetRes wrote no size.
    unsigned short width = 0xAAAA, height = 0xAAAA;
};

// The parameter is a copy, so callers can pass temporaries and GetRes gets a writable buffer. A
// new decoder for each query keeps earlier headers from affecting the answer.
SizeQuery QuerySize(std::vector<uint8_t> data) {
    CMPEG4Ipp5Dec d;
    SizeQuery q;
    q.result = d.GetRes(data.data(), Size(data), &q.width, &q.height);
    return q;
}

TEST(GetRes, ReportsTheVolSize) {
    VolParams vol;
    vol.width = 176;
    vol.height = 144;
    const SizeQuery q = QuerySize(Headers(vol));
    EXPECT_EQ(q.result, 1);
    EXPECT_EQ(q.width, 176);
    EXPECT_EQ(q.height, 144);
}

TEST(GetRes, NeedsAVideoObjectStartCodeRightBeforeTheVol) {
    VolParams vol;
    vol.width = 320;
    vol.height = 240;
    BitWriter w;
    // Sequence and visual object headers written by hand, because WriteStreamHeaders would add the
    // video_object_start_code this test has to leave out of one stream.
    w.StartCode(0xB0);
    w.Put(0x01, 8);
    w.StartCode(0xB5);
    w.PutBit(0);
    w.Put(1, 4);
    w.PutBit(0);
    test::NextStartCodeStuffing(w);
    // The copy is taken after the common headers, so the two streams differ in nothing but the
    // start code 0x00 in front of the VOL.
    BitWriter withVo = w;
    withVo.StartCode(0x00);
    test::WriteVol(withVo, vol);
    test::WriteVol(w, vol);

    const SizeQuery ok = QuerySize(withVo.Bytes());
    EXPECT_EQ(ok.result, 1);
    EXPECT_EQ(ok.width, 320);
    EXPECT_EQ(ok.height, 240);
    const SizeQuery missing = QuerySize(w.Bytes());
    // The VOL itself is the same valid one as above, so the refusal comes from the absent start
    // code alone.
    EXPECT_EQ(missing.result, 0);
    EXPECT_EQ(missing.width, 0xAAAA);
    EXPECT_EQ(missing.height, 0xAAAA);
}

TEST(GetRes, VideoObjectFollowedByUserDataStopsTheSearch) {
    BitWriter w;
    test::WriteStreamHeaders(w);  // ends with a video_object_start_code
    // The user data lies between the video_object_start_code and a well-formed VOL. The search
    // does not go on to that VOL, so the result is 0.
    test::WriteUserData(w, "not a VOL");
    test::WriteVol(w, VolParams{});
    EXPECT_EQ(QuerySize(w.Bytes()).result, 0);
}

// Builds an H.263-style short header picture, which states its size as a source format code
// instead of a width and height.
std::vector<uint8_t> ShortHeaderPicture(int sourceFormat) {
    BitWriter w;
    // 0x20 in 22 bits is sixteen zeros, a one and five zeros.
    w.Put(0x20, 22);  // short_video_start_marker
    w.Put(5, 8);      // temporal_reference
    w.PutBit(1);
    w.PutBit(0);
    w.Put(0, 3);
    // Code 2 stands for 176x144 and 3 for 352x288; 6 names no picture size and is used below for a
    // refusal.
    w.Put(sourceFormat, 3);
    w.PutBit(0);  // picture_coding_type: intra
    w.Put(0, 4);
    w.Put(8, 5);
    w.PutBit(0);
    w.PutBit(0);  // pei
    // The fields so far take 50 bits, so the header is filled up to 56. The 32 zero bits after it
    // stand where macroblock data would be.
    w.Align(0);
    w.Put(0, 32);
    return w.Bytes();
}

TEST(GetRes, ShortHeaderPictureGivesItsSourceFormatSize) {
    const SizeQuery cif = QuerySize(ShortHeaderPicture(3));
    EXPECT_EQ(cif.result, 1);
    EXPECT_EQ(cif.width, 352);
    EXPECT_EQ(cif.height, 288);
    EXPECT_EQ(QuerySize(ShortHeaderPicture(6)).result, 0);
}

TEST(GetRes, RefusesNonRectangularVolsAndEmptyInput) {
    BitWriter w;
    test::WriteStreamHeaders(w);
    // The VOL is written field by field here to give it a shape other than rectangular.
    w.StartCode(0x20);
    w.PutBit(0);
    w.Put(1, 8);
    w.PutBit(0);  // is_object_layer_identifier
    w.Put(1, 4);  // aspect_ratio_info
    w.PutBit(0);  // vol_control_parameters
    w.Put(1, 2);  // video_object_layer_shape: binary
    // More bits follow the shape, so the query is not refused merely because the data ends there.
    w.Put(0xFFFFFFFF, 32);
    const SizeQuery shaped = QuerySize(w.Bytes());
    EXPECT_EQ(shaped.result, 0);
    EXPECT_EQ(shaped.width, 0xAAAA);

    // An empty vector and a bare start code prefix with no code byte behind it: neither contains a
    // VOL, and both have to end in 0 without reading past the data.
    EXPECT_EQ(QuerySize({}).result, 0);
    EXPECT_EQ(QuerySize({0, 0, 1}).result, 0);
    CMPEG4Ipp5Dec d;
    unsigned short width = 1, height = 1;
    // A null buffer is refused even with a length of 10, and the width keeps its initial 1.
    EXPECT_EQ(d.GetRes(nullptr, 10, &width, &height), 0);
    EXPECT_EQ(width, 1);
}

TEST(GetRes, LeavesADecodingObjectAsItWas) {
    VolParams qcif;
    qcif.width = 176;
    qcif.height = 144;
    CMPEG4Ipp5Dec d;
    // This user data text sets two encoder fields to nonzero values. A GetRes that cleared or
    // reparsed them in the object's state would therefore show up in the comparison.
    std::vector<uint8_t> first = Headers(qcif, "DivX501b481");
    ASSERT_EQ(d.FirstDecoder(first.data(), Size(first)), 1);
    ASSERT_EQ(d.state->vol.encoder.userDataEncoder, 2);
    ASSERT_EQ(d.state->vol.encoder.oldEncoderVersion, 1);
    // Copies the raw bytes of the state, pointers included, so a changed field or a replaced
    // buffer both count as differences. The contents of the buffers pointed to are not compared.
    const std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(d.state),
                                      reinterpret_cast<uint8_t*>(d.state) + sizeof(DecoderState));

    VolParams cif;
    cif.width = 352;
    cif.height = 288;
    // Size and interlacing both differ from the first VOL, so parsed values that reached the state
    // would alter its bytes.
    cif.interlaced = 1;
    std::vector<uint8_t> other = Headers(cif);
    unsigned short width = 0, height = 0;
    ASSERT_EQ(d.GetRes(other.data(), Size(other), &width, &height), 1);
    EXPECT_EQ(width, 352);
    EXPECT_EQ(height, 288);
    EXPECT_EQ(std::memcmp(before.data(), d.state, sizeof(DecoderState)), 0);
}

// ---------------------------------------------------------------- decoding calls

TEST(DecodingCalls, NullBuffersAndMissingVops) {
    CMPEG4Ipp5Dec d;
    // Null is refused with 0, whereas a readable buffer without a VOP gives 1 further down.
    EXPECT_EQ(d.FirstDecoder(nullptr, 4), 0);
    EXPECT_EQ(d.GetFrame(nullptr, 4), 0);
    std::vector<uint8_t> headers = Headers(VolParams{});
    ASSERT_EQ(d.FirstDecoder(headers.data(), Size(headers)), 1);
    EXPECT_EQ(d.state->frames.output, nullptr);
    // 0xB3 starts a group of VOPs, not a VOP. GetFrame still returns 1, and the null output
    // pointer is what shows that no picture exists.
    uint8_t noVop[] = {0, 0, 1, 0xB3, 1, 2, 3, 4};
    EXPECT_EQ(d.GetFrame(noVop, sizeof(noVop)), 1);
    EXPECT_EQ(d.GetFrame(noVop, 0), 1);
    EXPECT_EQ(d.state->frames.output, nullptr);
}

TEST(DecodingCalls, GetFrameBeforeAnySetUpDecodesNothing) {
    CMPEG4Ipp5Dec d;
    BitWriter w;
    // A P-VOP handed to an object that has seen no VOL. The call counts as successful, but there
    // is no frame store and the output stays null.
    WriteUncodedVop(w, VolParams{}, 1, 3);
    std::vector<uint8_t> vop = w.Bytes();
    EXPECT_EQ(d.GetFrame(vop.data(), Size(vop)), 1);
    EXPECT_EQ(d.state->frames.output, nullptr);
}

TEST(DecodingCalls, RefusedVolAllocatesNothing) {
    BitWriter w;
    test::WriteStreamHeaders(w);
    w.StartCode(0x20);
    w.PutBit(0);
    w.Put(1, 8);
    w.PutBit(0);
    w.Put(1, 4);
    w.PutBit(0);
    // Same field order as the binary shape case of GetRes, this time through FirstDecoder, which
    // must refuse before any planes or macroblock records exist.
    w.Put(2, 2);  // binary-only shape
    w.Put(0xFFFFFFFF, 32);
    std::vector<uint8_t> data = w.Bytes();
    CMPEG4Ipp5Dec d;
    EXPECT_EQ(d.FirstDecoder(data.data(), Size(data)), 0);
    EXPECT_EQ(d.state->frames.current.yPlane, nullptr);
    EXPECT_EQ(d.state->mb.info, nullptr);
}

TEST(DecodingCalls, FirstCallWithoutPictureSetsFirstCallDoneAndReturnsZero) {
    CMPEG4Ipp5Dec d;
    // The 0xEE fill makes a written picture visible: the first byte is checked at the end and must
    // still be 0xEE.
    std::vector<uint8_t> out(64 * 48 * 2, 0xEE);
    unsigned short width = 0, height = 0;
    uint8_t junk[] = {1, 2, 3, 4, 5, 6};
    // Neither buffer contains headers, so firstCallDone stays 0 and the next call is again treated
    // as the first.
    EXPECT_EQ(d.QEL_Decoder(COLOR_YUV420, junk, sizeof(junk), out.data(), &width, &height, 0), 0);
    EXPECT_EQ(d.QEL_Decoder(COLOR_YUV420, nullptr, 0, out.data(), &width, &height, 0), 0);
    EXPECT_EQ(d.firstCallDone, 0);

    std::vector<uint8_t> headers = Headers(VolParams{});
    // The headers are accepted but no picture follows. The return value is 0 all the same, so
    // firstCallDone is what tells this apart from a failed first call.
    EXPECT_EQ(d.QEL_Decoder(COLOR_YUV420, headers.data(), Size(headers), out.data(), &width, &height, 0), 0);
    EXPECT_EQ(d.firstCallDone, 1);
    // This call takes the path for later calls. With no earlier picture to show again it returns 0
    // and leaves the size and the buffer alone.
    EXPECT_EQ(d.QEL_Decoder(COLOR_YUV420, junk, sizeof(junk), out.data(), &width, &height, 0), 0);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(out[0], 0xEE);
}

// Decodes 48x32 pictures whose samples are all 128, so one comparison covers luma and chroma. One
// decoder object lives through each test and carries its state from call to call.
class DecodingCallsGrey : public ::testing::Test {
protected:
    void SetUp() override {
        vol.width = 48;
        vol.height = 32;
        // A 4:2:0 picture of 48x32 takes 48 * 32 * 3 / 2 = 2304 bytes. The 16 bytes behind it are
        // a guard area.
        out.assign(vol.width * vol.height * 3 / 2 + 16, 0xEE);
    }
    int Decode(std::vector<uint8_t> unit) {
        return d.QEL_Decoder(COLOR_YUV420, unit.data(), Size(unit), out.data(), &width, &height, 0);
    }
    // Compares the 2304 picture bytes with 128, then looks at the first guard byte, which changes
    // if the decoder writes past the picture.
    bool AllGrey() const {
        for (size_t i = 0; i < out.size() - 16; ++i)
            if (out[i] != 128) return false;
        return out[out.size() - 16] == 0xEE;
    }

    VolParams vol;
    CMPEG4Ipp5Dec d;
    std::vector<uint8_t> out;
    unsigned short width = 0, height = 0;
};

TEST_F(DecodingCallsGrey, HeadersAndFirstVopInOneCallThenOneVopPerCall) {
    BitWriter first;
    test::WriteStreamHeaders(first);
    test::WriteVol(first, vol);
    WriteGreyIntraVop(first, vol, 1);
    ASSERT_EQ(Decode(first.Bytes()), 1);
    EXPECT_EQ(width, 48);
    EXPECT_EQ(height, 32);
    EXPECT_TRUE(AllGrey());
    // The time equals the increment written into the VOP, so it identifies which VOP was decoded
    // last.
    EXPECT_EQ(d.state->frames.current.time, 1);

    // Two VOPs in one buffer: only the first is decoded.
    BitWriter two;
    // The two VOPs differ in their increments, 2 and 3. A time of 2 afterwards proves the second
    // one was not decoded.
    WriteUncodedVop(two, vol, 1, 2);
    WriteUncodedVop(two, vol, 1, 3);
    // Without this refill the grey samples of the previous call would still be there, and AllGrey
    // would pass even if nothing was written.
    std::fill(out.begin(), out.end(), 0xEE);
    ASSERT_EQ(Decode(two.Bytes()), 1);
    EXPECT_TRUE(AllGrey());  // the uncoded P-VOP shows its reference
    EXPECT_EQ(d.state->frames.current.time, 2);

    // A buffer without a VOP shows the previous picture again.
    std::fill(out.begin(), out.end(), 0xEE);
    // 0xB2 starts user data, so the unit is valid but holds no picture.
    ASSERT_EQ(Decode({0, 0, 1, 0xB2, 'x', 'y'}), 1);
    EXPECT_TRUE(AllGrey());
}

TEST_F(DecodingCallsGrey, RefusedSecondVolKeepsTheFrameStoreAndItsGeometry) {
    BitWriter first;
    test::WriteStreamHeaders(first);
    test::WriteVol(first, vol);
    WriteGreyIntraVop(first, vol, 1);
    ASSERT_EQ(Decode(first.Bytes()), 1);
    // Kept to compare addresses: the same pointer after the refusal means the planes were not
    // released and allocated anew.
    const uint8_t* plane = d.state->frames.current.yPlane;

    // A bigger VOL that is refused after its size was read.
    BitWriter refused;
    test::WriteStreamHeaders(refused);
    VolParams big = vol;
    big.width = 352;
    big.height = 288;
    big.spriteEnable = 2;
    big.warpingPoints = 4;  // not allowed with GMC
    test::WriteVol(refused, big);
    std::vector<uint8_t> data = refused.Bytes();
    EXPECT_EQ(d.FirstDecoder(data.data(), Size(data)), 0);
    // Size and sprite mode must be the old ones, because later VOPs are read with these values and
    // written into the 48x32 planes. A leftover 352x288 would not fit the frame store.
    EXPECT_EQ(d.state->vol.video_object_layer_width, 48);
    EXPECT_EQ(d.state->vol.video_object_layer_height, 32);
    EXPECT_EQ(d.state->vol.sprite_enable, 0);
    EXPECT_EQ(d.state->frames.current.yPlane, plane);

    // Decoding goes on after the refusal. The uncoded P-VOP repeats its reference, so grey output
    // also shows that the old picture content survived.
    BitWriter next;
    WriteUncodedVop(next, vol, 1, 2);
    std::fill(out.begin(), out.end(), 0xEE);
    ASSERT_EQ(Decode(next.Bytes()), 1);
    EXPECT_EQ(width, 48);
    EXPECT_TRUE(AllGrey());
}

TEST_F(DecodingCallsGrey, SecondFirstDecoderRebuildsForTheNewVol) {
    BitWriter first;
    test::WriteStreamHeaders(first);
    test::WriteVol(first, vol);
    WriteGreyIntraVop(first, vol, 1);
    ASSERT_EQ(Decode(first.Bytes()), 1);

    VolParams cif;
    cif.width = 352;
    cif.height = 288;
    // Data partitioning needs a record buffer that the first VOL had no use for, so the rebuild
    // has to cover more than the planes.
    cif.dataPartitioned = 1;
    cif.resyncMarkerDisable = 0;
    std::vector<uint8_t> headers = Headers(cif);
    ASSERT_EQ(d.FirstDecoder(headers.data(), Size(headers)), 1);
    // 352x288 makes 22 * 18 = 396 macroblocks, against 6 for the first VOL.
    EXPECT_EQ(d.state->mb.count, 396);
    EXPECT_NE(d.state->mb.partitionRecords, nullptr);
    EXPECT_EQ(d.state->frames.output, nullptr);  // the earlier picture went with its frame store
}

// ---------------------------------------------------------------- picture-size limit

struct SizeLimitCase {
    const char* name;
    std::vector<uint8_t> headers;
    // Largest allowed width times height in luma samples; 0 means no limit. A picture exactly at
    // the limit passes: 176 * 144 = 25344 is accepted with 25344 and refused with 25343.
    unsigned long limit;
    int headerStatus;
    unsigned short width, height;  // what GetRes reports either way
};

// The VOL is just 64 * 48 = 3072 samples, far below the limits used with it, so the sprite size
// alone decides: 640 * 480 = 307200 exceeds 76800, while 320 * 240 equals it.
std::vector<uint8_t> StaticSpriteHeaders(int spriteWidth, int spriteHeight) {
    VolParams vol;
    vol.width = 64;
    vol.height = 48;
    vol.spriteEnable = 1;
    vol.spriteWidth = spriteWidth;
    vol.spriteHeight = spriteHeight;
    return Headers(vol);
}

std::vector<uint8_t> VolHeaders(int width, int height) {
    VolParams vol;
    vol.width = width;
    vol.height = height;
    return Headers(vol);
}

TEST(SizeLimit, RefusesHeadersAboveTheLimitBeforeAllocatingAndKeepsGetRes) {
    const SizeLimitCase cases[] = {
        {"VOL at the limit", VolHeaders(176, 144), 176 * 144, M4VDEC_HEADERS_ACCEPTED, 176, 144},
        {"VOL one sample above", VolHeaders(176, 144), 176 * 144 - 1, M4VDEC_HEADERS_TOO_LARGE, 176, 144},
        {"largest VOL, no limit", VolHeaders(8191, 16), 0, M4VDEC_HEADERS_ACCEPTED, 8191, 16},
        {"largest VOL, limit below", VolHeaders(8191, 8191), 1024 * 1024, M4VDEC_HEADERS_TOO_LARGE, 8191, 8191},
        {"short header CIF", ShortHeaderPicture(3), 352 * 288 - 1, M4VDEC_HEADERS_TOO_LARGE, 352, 288},
        {"short header QCIF", ShortHeaderPicture(2), 352 * 288 - 1, M4VDEC_HEADERS_ACCEPTED, 176, 144},
        {"static sprite above", StaticSpriteHeaders(640, 480), 320 * 240, M4VDEC_HEADERS_TOO_LARGE, 64, 48},
        {"static sprite within", StaticSpriteHeaders(320, 240), 320 * 240, M4VDEC_HEADERS_ACCEPTED, 64, 48},
    };
    for (const SizeLimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data = c.headers;
        CMPEG4Ipp5Dec d;
        d.SetMaxPixels(c.limit);
        // Before any headers are decoded the status reads REFUSED, and setting a limit does not
        // change that.
        EXPECT_EQ(d.GetHeaderStatus(), M4VDEC_HEADERS_REFUSED);
        unsigned short width = 0, height = 0;
        // GetRes ignores the limit and reports the size of a picture the decoder will refuse, so a
        // caller can still learn how large it is.
        ASSERT_EQ(d.GetRes(data.data(), Size(data), &width, &height), 1);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);

        // Sized for the whole picture even where it will be refused; 8191x8191 takes about 100
        // million bytes.
        std::vector<uint8_t> out(size_t(c.width) * c.height * 3 / 2);
        const int result = d.QEL_Decoder(COLOR_YUV420, data.data(), Size(data), out.data(), &width, &height, 0);
        EXPECT_EQ(d.GetHeaderStatus(), c.headerStatus);
        const bool accepted = c.headerStatus == M4VDEC_HEADERS_ACCEPTED;
        EXPECT_EQ(d.firstCallDone, accepted ? 1 : 0);
        // A plane pointer that is still null shows that the refusal came before the allocation.
        EXPECT_EQ(d.state->frames.current.yPlane != nullptr, accepted);
        // The sprite plane is expected in a single row of the table, recognised by comparing its
        // header bytes with the accepted 320x240 sprite.
        EXPECT_EQ(d.state->frames.sprite.yPlane != nullptr, accepted && c.headers == StaticSpriteHeaders(320, 240));
        // The result is checked for refusals alone, because some accepted rows hold nothing but
        // headers and others a short header picture.
        if (!accepted) {
            EXPECT_EQ(result, 0);
        }
    }
}

// Found by the C interface fuzzer: a VOL of width 0 was accepted and its
// set-up failure reported as running out of memory.
TEST(SizeLimit, EmptyPictureOrSpriteIsRefusedHeadersNotMemory) {
    struct Case {
        std::vector<uint8_t> headers;
        int sizeKnown;  // GetRes reads the VOL's size only, not its sprite
    };
    // A zero in the VOL's own size makes GetRes fail too. A zero in the sprite size leaves the
    // 64x48 VOL readable, so there GetRes returns 1 and the refusal comes from FirstDecoder.
    const Case cases[] = {{VolHeaders(0, 48), 0},
                          {VolHeaders(64, 0), 0},
                          {StaticSpriteHeaders(0, 240), 1},
                          {StaticSpriteHeaders(320, 0), 1}};
    for (const Case& c : cases) {
        std::vector<uint8_t> data = c.headers;
        CMPEG4Ipp5Dec d;
        unsigned short width = 0, height = 0;
        EXPECT_EQ(d.GetRes(data.data(), Size(data), &width, &height), c.sizeKnown);
        EXPECT_EQ(d.FirstDecoder(data.data(), Size(data)), 0);
        EXPECT_EQ(d.GetHeaderStatus(), M4VDEC_HEADERS_REFUSED);
    }
}

TEST_F(DecodingCallsGrey, VolAboveTheLimitKeepsTheFrameStoreAndItsGeometry) {
    // The limit is 4096 samples: the first VOL has 48 * 32 = 1536, the refused one 80 * 64 = 5120,
    // and the last one 64 * 64 = 4096, exactly at the limit.
    d.SetMaxPixels(64 * 64);
    BitWriter first;
    test::WriteStreamHeaders(first);
    test::WriteVol(first, vol);
    WriteGreyIntraVop(first, vol, 1);
    ASSERT_EQ(Decode(first.Bytes()), 1);
    const uint8_t* plane = d.state->frames.current.yPlane;

    std::vector<uint8_t> big = VolHeaders(80, 64);
    EXPECT_EQ(d.FirstDecoder(big.data(), Size(big)), 0);
    EXPECT_EQ(d.GetHeaderStatus(), M4VDEC_HEADERS_TOO_LARGE);
    EXPECT_EQ(d.state->vol.video_object_layer_width, 48);
    EXPECT_EQ(d.state->frames.current.yPlane, plane);

    BitWriter next;
    WriteUncodedVop(next, vol, 1, 2);
    std::fill(out.begin(), out.end(), 0xEE);
    ASSERT_EQ(Decode(next.Bytes()), 1);
    EXPECT_EQ(width, 48);
    EXPECT_TRUE(AllGrey());

    // A refusal does not block the object. The next headers within the limit replace the status
    // and rebuild the store, with 4 * 4 = 16 macroblocks.
    std::vector<uint8_t> small = VolHeaders(64, 64);
    ASSERT_EQ(d.FirstDecoder(small.data(), Size(small)), 1);
    EXPECT_EQ(d.GetHeaderStatus(), M4VDEC_HEADERS_ACCEPTED);
    EXPECT_EQ(d.state->mb.count, 16);
}


// The deblocking filter works in place on the decoded picture, so a call
// that shows a picture again must not filter it a second time.
TEST(DecodingCalls, APictureShownAgainIsNotDeblockedAgain) {
    std::ifstream in(std::string(M4VDEC_TEST_DATA) + "/mpeg4_qcif_ipp.m4v", std::ios::binary);
    std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(stream.empty());
    bool hasPicture = false;
    // The first unit runs from offset 0 to the returned end and has to contain a picture, since it
    // is decoded in a single call below.
    const size_t end = NextUnitEnd(stream.data(), stream.size(), 0, StreamKind::kMpeg4, &hasPicture);
    ASSERT_TRUE(hasPicture);
    std::vector<uint8_t> first(stream.begin(), stream.begin() + static_cast<long>(end));

    const size_t bytes = 176 * 144 * 3 / 2;
    // The decoder is passed in and not created here, because the test goes on using the filtered
    // one with the picture it holds.
    auto decodeFirst = [&](CMPEG4Ipp5Dec& d, unsigned char flags) {
        std::vector<uint8_t> out(bytes);
        unsigned short w = 0, h = 0;
        EXPECT_EQ(d.QEL_Decoder(COLOR_YUV420, first.data(), Size(first), out.data(), &w, &h, flags), 1);
        return out;
    };
    CMPEG4Ipp5Dec plain;
    CMPEG4Ipp5Dec filtered;
    const std::vector<uint8_t> unfiltered = decodeFirst(plain, 0);
    const std::vector<uint8_t> once = decodeFirst(filtered, M4VDEC_FILTER_DEBLOCK);
    // If the filter left this picture unchanged, filtering it twice would look the same as once
    // and the checks below would prove nothing.
    ASSERT_NE(once, unfiltered);  // the filter changes this picture

    std::vector<uint8_t> noVop = {0, 0, 1, 0xB2, 'x', 'y'};
    std::vector<uint8_t> again(bytes);
    unsigned short w = 0, h = 0;
    // Two repeats, so a filter pass added by the first or by the second repeated call would make
    // the output differ from the picture filtered once.
    for (int repeat = 0; repeat < 2; ++repeat) {
        ASSERT_EQ(filtered.QEL_Decoder(COLOR_YUV420, noVop.data(), Size(noVop), again.data(), &w, &h,
                                       M4VDEC_FILTER_DEBLOCK),
                  1);
        EXPECT_EQ(again, once);
    }
}

// One flipped bit makes a user data start code a VOP's; a unit (a container
// frame) with that text in front of its VOP decodes the VOP.
TEST(DecodingCalls, TextBehindAVopStartCodeIsPassedOver) {
    std::ifstream in(std::string(M4VDEC_TEST_DATA) + "/mpeg4_qcif_ipp.m4v", std::ios::binary);
    std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(stream.empty());
    bool hasPicture = false;
    const size_t firstEnd = NextUnitEnd(stream.data(), stream.size(), 0, StreamKind::kMpeg4, &hasPicture);
    // The second unit starts where the first one ended, so the two are adjacent pieces of the
    // stream with nothing lost between them.
    const size_t secondEnd = NextUnitEnd(stream.data(), stream.size(), firstEnd, StreamKind::kMpeg4, &hasPicture);
    ASSERT_TRUE(hasPicture);
    std::vector<uint8_t> first(stream.begin(), stream.begin() + static_cast<long>(firstEnd));
    std::vector<uint8_t> second(stream.begin() + static_cast<long>(firstEnd),
                                stream.begin() + static_cast<long>(secondEnd));
    // 0xB2 and 0xB6 differ in one bit. The letter X is 0x58, whose top two bits 01 read as the
    // coding type of a P-VOP, so the type alone does not give the text away.
    std::vector<uint8_t> damaged = {0, 0, 1, 0xB6, 'X', 'v', 'i', 'D', '0', '0', '6', '9'};
    damaged.insert(damaged.end(), second.begin(), second.end());

    const size_t bytes = 176 * 144 * 3 / 2;
    auto decode = [&](const std::vector<uint8_t>& unit) {
        // Each run has its own decoder and decodes the first unit again, so both units start from
        // the same reference picture and their outputs can be compared.
        CMPEG4Ipp5Dec d;
        std::vector<uint8_t> out(bytes);
        unsigned short w = 0, h = 0;
        EXPECT_EQ(d.QEL_Decoder(COLOR_YUV420, first.data(), Size(first), out.data(), &w, &h, 0), 1);
        std::vector<uint8_t> unitBytes = unit;
        EXPECT_EQ(d.QEL_Decoder(COLOR_YUV420, unitBytes.data(), Size(unitBytes), out.data(), &w, &h, 0), 1);
        // Zero concealed macroblocks show that the text was skipped, not decoded as a broken
        // picture and patched up.
        EXPECT_EQ(d.GetConcealedMacroblocks(), 0);
        return out;
    };
    // The inserted text must leave no trace: the output equals that of the undamaged unit byte for
    // byte.
    EXPECT_EQ(decode(damaged), decode(second));
}

}  // namespace
}  // namespace m4v
