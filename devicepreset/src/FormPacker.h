#pragma once

#include <msgpack.h>

#include <cstdint>
#include <cstring>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxMsgPack.h"

// Packs a section straight into a buffer with the bytes writeMsgPack gives
// the same tree (flags 0), so that the largest sections build no tree first.
// The caller writes a map's entries in the order of their positions. The
// first refused write stops every later one; finish() tells.
class FormPacker {
public:
    explicit FormPacker(JxBuffer& out) : out_(out) { msgpack_packer_init(&pk_, this, &FormPacker::write); }
    FormPacker(const FormPacker&) = delete;
    FormPacker& operator=(const FormPacker&) = delete;

    void map(uint32_t count) { ok_ = ok_ && msgpack_pack_map(&pk_, count) == 0; }
    void array(uint32_t count) { ok_ = ok_ && msgpack_pack_array(&pk_, count) == 0; }
    // A tag key: only the tag travels, as packVariant writes tag keys.
    void tag(uint16_t t) { ok_ = ok_ && msgpack_pack_uint16(&pk_, t) == 0; }
    void value(const JxVariant& v) { ok_ = ok_ && packVariant(&pk_, v, false, false); }
    // Bytes packed before (a constant part, or a part packed on its own).
    void packed(const JxBuffer& bytes) { ok_ = ok_ && add(bytes.data(), bytes.length()) == 0; }
    // Hands the rest to the buffer; false when any write was refused.
    bool finish() {
        if (ok_ && used_) ok_ = msgpackAppendToBuffer(&out_, stage_, used_) == 0;
        used_ = 0;
        return ok_;
    }

private:
    static int write(void* self, const char* bytes, size_t length) {
        return static_cast<FormPacker*>(self)->add(reinterpret_cast<const uint8_t*>(bytes), uint32_t(length));
    }
    // The packer's writes are a few bytes each: gathered before the buffer grows.
    int add(const uint8_t* bytes, uint32_t length) {
        if (length > sizeof stage_ - used_) {
            if (!finish()) return -1;
            if (length > sizeof stage_) return msgpackAppendToBuffer(&out_, bytes, length) == 0 ? 0 : -1;
        }
        if (length) std::memcpy(stage_ + used_, bytes, length);
        used_ += length;
        return 0;
    }

    JxBuffer& out_;
    msgpack_packer pk_;
    uint8_t stage_[1024];
    uint32_t used_ = 0;
    bool ok_ = true;
};
