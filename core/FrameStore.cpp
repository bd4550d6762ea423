// Set-up and teardown of the frame store, per-macroblock arrays and kit records.
#include "core/FrameStore.h"

#include "kit/Status.h"
#include "kit/Memory.h"
#include "kit/QuantSetup.h"

namespace m4v {

namespace {

// VOL and sprite sizes are 13-bit fields; anything larger did not come from a
// header and could overflow the 32-bit size arithmetic below.
constexpr int32_t kMaxDimension = (1 << 13) - 1;

bool ValidDimension(int32_t size) { return size > 0 && size <= kMaxDimension; }

template <typename T>
T* Allocate(int32_t count) {
    return static_cast<T*>(AllocAligned(count * static_cast<int32_t>(sizeof(T))));
}

// Allocates the three bordered planes of `frame` for W x H macroblocks. Each
// plane is attached as soon as it exists, so a failure leaves nothing unowned.
// Planes start mid-grey, so that a stream which predicts before its first
// I-VOP (or leaves macroblocks undecoded) shows the same picture every time.
int AllocateFrame(FrameBuffer& frame, int32_t mbWidth, int32_t mbHeight) {
    const int32_t yStride = (mbWidth + 2) * 16;
    const int32_t cStride = (mbWidth + 2) * 8;
    frame.yStride = yStride;
    frame.uStride = cStride;
    frame.vStride = cStride;

    frame.yPlane = Allocate<uint8_t>(yStride * (mbHeight + 2) * 16);
    if (!frame.yPlane) return kOutOfMemory;
    FillBytes(128, frame.yPlane, yStride * (mbHeight + 2) * 16);
    frame.yOrigin = frame.yPlane + kLumaBorder * yStride + kLumaBorder;

    frame.uPlane = Allocate<uint8_t>(cStride * (mbHeight + 2) * 8);
    if (!frame.uPlane) return kOutOfMemory;
    FillBytes(128, frame.uPlane, cStride * (mbHeight + 2) * 8);
    frame.uOrigin = frame.uPlane + kChromaBorder * cStride + kChromaBorder;

    frame.vPlane = Allocate<uint8_t>(cStride * (mbHeight + 2) * 8);
    if (!frame.vPlane) return kOutOfMemory;
    FillBytes(128, frame.vPlane, cStride * (mbHeight + 2) * 8);
    frame.vOrigin = frame.vPlane + kChromaBorder * cStride + kChromaBorder;
    return kOk;
}

void ReleaseFrame(FrameBuffer& frame) {
    FreeAligned(frame.yPlane);
    FreeAligned(frame.uPlane);
    FreeAligned(frame.vPlane);
    frame.yPlane = frame.uPlane = frame.vPlane = nullptr;
    frame.yOrigin = frame.uOrigin = frame.vOrigin = nullptr;
}

template <typename T>
void Release(T*& pointer) {
    FreeAligned(pointer);
    pointer = nullptr;
}

int MacroblockNumberBits(int32_t mbCount) {
    int bits = 0;
    for (int32_t n = mbCount - 1; n > 0; n >>= 1) ++bits;
    return bits > 0 ? bits : 1;
}

// Slot k holds the links of the macroblock in column k; slot k + 1 ("own")
// holds that column's values. A link into the own slot reaches the macroblock
// above until the current macroblock has overwritten that block position.
void LinkPredictionSlots(DecoderState& s) {
    const BlockPredictionRecord* const saved = s.mb.savedUpperLeft;
    for (int k = 0; k <= s.mb.width; ++k) {
        BlockPredictionRecord* links = s.mb.predictionSlots[k].block;
        if (k == s.mb.width) {
            for (int b = 0; b < 6; ++b) links[b].left = links[b].upperLeft = links[b].above = nullptr;
            continue;
        }
        const BlockPredictionRecord* left = s.mb.predictionSlots[k].block;
        const BlockPredictionRecord* own = s.mb.predictionSlots[k + 1].block;
        links[0].left = &left[1];
        links[0].upperLeft = &saved[3 - kSavedBlockBase];
        links[0].above = &own[2];
        links[1].left = &own[0];
        links[1].upperLeft = &own[2];
        links[1].above = &own[3];
        links[2].left = &left[3];
        links[2].upperLeft = &left[1];
        links[2].above = &own[0];
        links[3].left = &own[2];
        links[3].upperLeft = &own[0];
        links[3].above = &own[1];
        links[4].left = &left[4];
        links[4].upperLeft = &saved[4 - kSavedBlockBase];
        links[4].above = &own[4];
        links[5].left = &left[5];
        links[5].upperLeft = &saved[5 - kSavedBlockBase];
        links[5].above = &own[5];
    }
    for (BlockPredictionRecord& r : s.mb.savedUpperLeft) r.left = r.upperLeft = r.above = nullptr;
}

bool AboveLimit(int32_t width, int32_t height, uint32_t limit) {
    return limit != 0 && uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0) > limit;
}

}  // namespace

bool FillsOldEncoderEdge(const DecoderState& s) {
    return (s.vol.video_object_layer_width % 16 || s.vol.video_object_layer_height % 16) &&
           s.vol.encoder.userDataEncoder == 2 && s.vol.encoder.oldEncoderVersion == 1;
}

PaddedSize PaddedReferenceSize(const DecoderState& s) {
    const int32_t w = s.vol.video_object_layer_width;
    const int32_t h = s.vol.video_object_layer_height;
    if (s.paddingMode == kPadFromVopEdge || FillsOldEncoderEdge(s)) return {w, h};
    return {(w + 15) & ~15, (h + 15) & ~15};
}

int CheckPictureSize(const DecoderState& s) {
    if (AboveLimit(s.vol.video_object_layer_width, s.vol.video_object_layer_height, s.maxPixels))
        return kPictureTooLarge;
    if (s.vol.sprite_enable == kSpriteStatic && AboveLimit(s.vol.sprite_width, s.vol.sprite_height, s.maxPixels))
        return kPictureTooLarge;
    return kOk;
}

int SetUp(DecoderState& s) {
    if (CheckPictureSize(s) != kOk) return kPictureTooLarge;
    const int32_t width = s.vol.video_object_layer_width;
    const int32_t height = s.vol.video_object_layer_height;
    if (!ValidDimension(width) || !ValidDimension(height)) return kOutOfMemory;
    int32_t mbWidth = (width + 15) >> 4;
    int32_t mbHeight = (height + 15) >> 4;

    if (AllocateFrame(s.frames.current, mbWidth, mbHeight) != kOk) return kOutOfMemory;
    if (s.frames.spareWanted && AllocateFrame(s.frames.spare, mbWidth, mbHeight) != kOk) return kOutOfMemory;

    // The deinterlacing output plane has the luminance geometry of the frames
    // but is its own allocation, so no reference picture is ever overwritten.
    s.scratch.plane = Allocate<uint8_t>(s.frames.current.yStride * (mbHeight + 2) * 16);
    if (!s.scratch.plane) return kOutOfMemory;
    s.scratch.residual = Allocate<int16_t>(6 * 64);
    if (!s.scratch.residual) return kOutOfMemory;
    s.scratch.luma = Allocate<uint8_t>(16 * 16);
    if (!s.scratch.luma) return kOutOfMemory;
    s.scratch.chroma = Allocate<uint8_t>(2 * 8 * 8);
    if (!s.scratch.chroma) return kOutOfMemory;

    if (s.vol.sprite_enable == kSpriteStatic) {
        // The I-VOP of a static-sprite VOL is the sprite itself, so the
        // macroblock geometry is the sprite's.
        if (!ValidDimension(s.vol.sprite_width) || !ValidDimension(s.vol.sprite_height)) return kOutOfMemory;
        mbWidth = (s.vol.sprite_width + 15) >> 4;
        mbHeight = (s.vol.sprite_height + 15) >> 4;
        if (AllocateFrame(s.frames.sprite, mbWidth, mbHeight) != kOk) return kOutOfMemory;
    } else {
        if (AllocateFrame(s.frames.forward, mbWidth, mbHeight) != kOk) return kOutOfMemory;
        if (AllocateFrame(s.frames.backward, mbWidth, mbHeight) != kOk) return kOutOfMemory;
        s.mb.info = Allocate<MacroblockInfo>(mbWidth * mbHeight);
        if (!s.mb.info) return kOutOfMemory;
        // Motion records read before any VOP wrote them are those of an I-VOP.
        ZeroFill(s.mb.info, mbWidth * mbHeight * static_cast<int32_t>(sizeof(MacroblockInfo)));
    }

    s.mb.width = mbWidth;
    s.mb.height = mbHeight;
    s.mb.count = mbWidth * mbHeight;
    s.mb.numberBits = MacroblockNumberBits(s.mb.count);
    s.frames.anchorsDecoded = 0;
    s.mb.damage = Allocate<uint8_t>(s.mb.count);
    if (!s.mb.damage) return kOutOfMemory;
    s.mb.bidirectionalMotion = Allocate<BidirectionalMotion>(s.mb.count);
    if (!s.mb.bidirectionalMotion) return kOutOfMemory;
    s.mb.previousMotion = Allocate<MacroblockInfo>(s.mb.count);
    if (!s.mb.previousMotion) return kOutOfMemory;
    // Before any predicted VOP: no motion known.
    for (int32_t k = 0; k < s.mb.count; ++k) s.mb.previousMotion[k] = MacroblockInfo{{}, 0, 3, 0, 0};
    s.mb.intraRecords = false;

    if (s.vol.short_video_header) return kOk;

    s.mb.skipSearch = Allocate<int32_t>(SkipSearchEntries(s.mb.count));
    if (!s.mb.skipSearch) return kOutOfMemory;
    s.mb.quantRow = Allocate<uint8_t>(mbWidth + 1);
    if (!s.mb.quantRow) return kOutOfMemory;
    s.mb.predictionSlots = Allocate<PredictionSlot>(mbWidth + 1);
    if (!s.mb.predictionSlots) return kOutOfMemory;
    LinkPredictionSlots(s);

    if (s.vol.data_partitioned) {
        s.mb.partitionRecords = Allocate<PartitionRecord>(s.mb.count);
        if (!s.mb.partitionRecords) return kOutOfMemory;
        if (s.vol.reversible_vlc) {
            s.mb.textureStarts = Allocate<int64_t>(s.mb.count);
            if (!s.mb.textureStarts) return kOutOfMemory;
        }
    }
    if (s.vol.interlaced) {
        s.mb.fieldVectors = Allocate<FieldVectors>(s.mb.count);
        if (!s.mb.fieldVectors) return kOutOfMemory;
        ZeroFill(s.mb.fieldVectors, s.mb.count * static_cast<int32_t>(sizeof(FieldVectors)));
    }

    const bool mpegQuant = s.vol.quant_type == 1;
    InitIntraQuantSpec(mpegQuant ? s.vol.intraQuantMatrix : nullptr, &s.intraQuant, 8);
    InitInterQuantSpec(mpegQuant ? s.vol.nonintraQuantMatrix : nullptr, &s.interQuant, 8);
    return kOk;
}

int TearDown(DecoderState& s) {
    ReleaseFrame(s.frames.sprite);
    ReleaseFrame(s.frames.current);
    ReleaseFrame(s.frames.forward);
    ReleaseFrame(s.frames.backward);
    ReleaseFrame(s.frames.spare);
    Release(s.mb.info);
    Release(s.mb.quantRow);
    Release(s.mb.predictionSlots);
    Release(s.mb.partitionRecords);
    Release(s.mb.textureStarts);
    Release(s.mb.damage);
    Release(s.mb.bidirectionalMotion);
    Release(s.mb.skipSearch);
    Release(s.mb.previousMotion);
    Release(s.mb.fieldVectors);
    s.intraQuant = QuantSpec{};
    s.interQuant = QuantSpec{};
    s.warp.ready = 0;
    Release(s.scratch.residual);
    Release(s.scratch.luma);
    Release(s.scratch.chroma);
    Release(s.scratch.plane);
    // The picture the output stage would read is gone with the planes.
    s.frames.output = nullptr;
    s.frames.heldPicture = nullptr;
    return kOk;
}

}  // namespace m4v
