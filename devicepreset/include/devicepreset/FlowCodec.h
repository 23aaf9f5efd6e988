#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"
#include "devicepreset/FlowRecord.h"
#include "wire/TagKey.h"

class JxBuffer;
class FormPacker;
class JxMsgPackCursor;

// Conversion between the flow records and the unit's tag-keyed trees.
// Stateless free functions over caller-owned data; any thread.
//
// Encoders turn `out` into a fresh dictionary whose keys are tag keys
// (position << 16 | tag); packed as MessagePack only the tag travels.
// Decoders read trees that came back from MessagePack, so they look entries
// up by the bare tag; they never change the tree they read. A decoder returns
// false on a missing or malformed entry; the record then holds what was
// decoded before the failure.

JxVariant flowValueToVariant(const FlowValue& value);   // null for an unknown kind
FlowValue variantToFlowValue(const JxVariant& value);   // non-numbers give {int32, 0}

// Scalar lookups under a bare tag: false when the entry is missing or null.
bool getTagBool(const JxVariant& tree, uint16_t tag, uint8_t& out);
bool getTagInt32(const JxVariant& tree, uint16_t tag, int32_t& out);
bool getTagUInt8(const JxVariant& tree, uint8_t& out);  // tag 3

// Whole flow; every slot with its values.
void encodeFlow(const FlowRecord& record, JxVariant& out);
// Appends the bytes writeMsgPack (flags 0) gives encodeFlow's tree, built
// without the tree; false when out refuses bytes.
bool packFlow(const FlowRecord& record, JxBuffer& out);
// The same bytes through the packer a whole form is written with.
void packFlow(const FlowRecord& record, FormPacker& pk);
// Resets the record, then reads up to 12 slots.
bool decodeFlow(const JxVariant& tree, FlowRecord& record);
// The same from the packed bytes of the tree (length 0: no tree), with the
// same result and record as decodeFlow of readMsgPack's tree of them.
bool decodeFlow(const uint8_t* data, uint32_t length, FlowRecord& record);
// The flow where c stands, c left after it; false for bytes the cursor does
// not take as the tree decoder does (decodeFlow of them decides those).
bool decodeFlowAt(JxMsgPackCursor& c, FlowRecord& record);

// One slot. Without values a model or typed slot carries only its model
// reference, type and enabled flag.
void encodeFlowBlock(const FlowBlockRecord& block, JxVariant& out, bool valuesWanted);
bool decodeFlowBlock(const JxVariant& tree, FlowBlockRecord& block);

void encodeFlowBlockHeader(const FlowBlockHeader& header, JxVariant& out);
bool decodeFlowBlockHeader(const JxVariant& tree, FlowBlockHeader& header);

// Writes at most kFlowMaxValues values. Decoding refuses a list longer than that.
void encodeFlowParamList(const FlowParamList& list, JxVariant& out);
bool decodeFlowParamList(const JxVariant& tree, FlowParamList& list);

void encodeFlowInput(const FlowIoBody& body, JxVariant& out);
void encodeFlowOutput(const FlowIoBody& body, JxVariant& out);
void encodeFlowInputPath(const FlowPathBody& body, JxVariant& out);
void encodeFlowOutputPath(const FlowPathBody& body, JxVariant& out);
void encodeFlowUnitBlock(const FlowUnitBody& body, JxVariant& out);
void encodeFlowModelBlock(const FlowModelBody& body, JxVariant& out, bool valuesWanted);
void encodeFlowTypedBlock(const FlowTypedBody& body, JxVariant& out, bool valuesWanted);

bool decodeFlowInput(const JxVariant& tree, FlowIoBody& body);
bool decodeFlowOutput(const JxVariant& tree, FlowIoBody& body);
bool decodeFlowInputPath(const JxVariant& tree, FlowPathBody& body);
bool decodeFlowOutputPath(const JxVariant& tree, FlowPathBody& body);
bool decodeFlowUnitBlock(const JxVariant& tree, FlowUnitBody& body);
// A null tree succeeds and leaves the body as it was.
bool decodeFlowModelBlock(const JxVariant& tree, FlowModelBody& body);
bool decodeFlowTypedBlock(const JxVariant& tree, FlowTypedBody& body);
