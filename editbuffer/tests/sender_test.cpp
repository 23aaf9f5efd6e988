// Edits made on the UI thread against a unit that answers late or never: the
// call returns before any time passes, and the unit gets every edit in order.
#include "UnitRig.h"

#include "corelib/serialization/JxMsgPack.h"

namespace {

// The value an op-30 request carries (its one real).
float sentValue(const simunit::UnitRequest& r) {
    JxVariant args;
    if (readMsgPack(r.args.data(), uint32_t(r.args.size()), args, false) == 0) return -1.0f;
    const JxVariantDictionary* d = args.asDictionary();
    if (d == nullptr) return -1.0f;
    for (auto it = d->begin(); !it.atEnd(); it.next())
        if (it.value().type() == JxVariant::kFloat) return variantToFloat(it.value(), -1.0f);
    return -1.0f;
}

TEST(EditBufferSender, EditsNeverWaitForASlowOrSilentUnit) {
    struct Case {
        const char* name;
        uint64_t delayMs;
        size_t failures;      // "EditBuffer_UnitEditFailed" posts
    } const cases[] = {
        {"answers after 4 s", 4000, 0},   // late, but inside the transport's time-out
        {"never answers", simunit::ServiceEndpoint::kNeverAnswer, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnitRig rig;
        rig.owner.take();
        rig.editorEnd.setAnswerDelayMs(c.delayMs);
        const size_t before = rig.editorEnd.requests().size();
        // A drag of five steps: each call returns with the clock where it was.
        const float steps[] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
        const uint64_t start = platform::clock::nowNs();
        const uint64_t end = rig.ui([&] {
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(0, rig.context.setParamValue("block0", "Gain", JxVariant(steps[i]), i < 4 ? 1 : 0, false));
            return platform::clock::nowNs();
        });
        EXPECT_EQ(start, end);
        EXPECT_FLOAT_EQ(5.0f, variantToFloat(rig.value(0, "block0", "Gain"), 0));
        EXPECT_EQ(5u, rig.params().size());

        // A removal needs the unit's answer: it waits for the edits before it.
        rig.ui([&] { return rig.context.setBlockModel("block1", "", false); });
        rig.ui([&] { platform::clock::sleepMs(60000); });
        const auto requests = rig.editorEnd.requests();
        std::vector<float> sent;
        size_t removalAt = 0;
        for (size_t i = before; i < requests.size(); ++i) {
            if (requests[i].op == 30) sent.push_back(sentValue(requests[i]));
            if (requests[i].op == 28 && removalAt == 0) removalAt = i;
        }
        EXPECT_EQ(std::vector<float>(std::begin(steps), std::end(steps)), sent);
        EXPECT_GT(removalAt, before + 4);
        // The unit acts on a request it never answers.
        EXPECT_EQ(simunit::EditorUnit::Value::real(5.0f), rig.model.block(1).params[0]);
        EXPECT_EQ(c.failures, rig.owner.named("EditBuffer_UnitEditFailed").size());
        EXPECT_EQ(0u, rig.context.queuedRequestCount());
        EXPECT_FLOAT_EQ(5.0f, variantToFloat(rig.value(0, "block0", "Gain"), 0));
    }
}

}  // namespace
