#include "EditorLibrarianRig.h"

namespace editor_librarian_connect_test {
using namespace edlibrig;
using edlibrig::LibrarianRig;  // not the services rig of the same name

namespace {

int32_t connectStatus(const RecordingClient::Post& p) { return p.payload.toInt32(); }

}  // namespace

TEST(EditorLibrarianConnect, HandshakeChainThenConnectAndTheContentsPair) {
    LibrarianRig rig;
    ASSERT_EQ(0, rig.connect());
    EXPECT_TRUE(rig.lib.isDeviceReady());
    EXPECT_EQ(1, rig.editorPort.opens());
    EXPECT_EQ(1, rig.librarianPort.opens());
    EXPECT_EQ(1, rig.notifyPort.opens());
    EXPECT_EQ("SN-1", text(rig.lib.currentUdid()));
    // The unit's preset was read into the unit's own edit buffer.
    JxVariant model;
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.getParamValue(0, "block1", "@model", model); }));
    EXPECT_EQ("Delay", text(model));

    const auto posts = rig.client.take();
    std::vector<std::string> order;
    for (auto& p : posts)
        if (p.name == kNotifyConnect || p.name == kNotifyPresetContentsWillChange ||
            p.name == kNotifyPresetContentsDidChange)
            order.push_back(p.name);
    ASSERT_GE(order.size(), 3u);
    // The edit buffer's own reload pair comes first; the librarian's three close the connect.
    const size_t n = order.size();
    EXPECT_EQ(kNotifyConnect, order[n - 3]);
    EXPECT_EQ(kNotifyPresetContentsWillChange, order[n - 2]);
    EXPECT_EQ(kNotifyPresetContentsDidChange, order[n - 1]);
    int connects = 0;
    for (auto& p : posts) {
        if (p.name != kNotifyConnect) continue;
        ++connects;
        EXPECT_EQ(0, connectStatus(p));
    }
    EXPECT_EQ(1, connects);
    EXPECT_TRUE(posts.back().payload["onDevice"].toBool());
    EXPECT_EQ(0, posts.back().payload["result"].toInt32());
}

TEST(EditorLibrarianConnect, ReconnectFindsTheSameBufferAndDisconnectReportsOnce) {
    LibrarianRig rig;
    ASSERT_EQ(0, rig.connect());
    KasmoEditBufferContext* first = rig.lib.currentContext();
    ASSERT_EQ(0, rig.ui([&] { return rig.lib.setPresetMetaValue("name", "Mine"); }));
    rig.client.take();
    rig.ui([&] {
        EXPECT_EQ(1, rig.lib.disconnectDevice());
        rig.settleEvents();
    });
    rig.awaitDisconnect();
    EXPECT_FALSE(rig.lib.hasServices());
    EXPECT_FALSE(rig.lib.isDeviceReady());
    const auto gone = rig.client.named(kNotifyDisconnect);
    ASSERT_EQ(1u, gone.size());
    EXPECT_EQ(0, gone[0].payload["event"].toInt32());
    EXPECT_TRUE(gone[0].payload["service"].isNull());
    // The unit's edit buffer stays current until the next connect.
    EXPECT_EQ(first, rig.lib.currentContext());

    // The unit sends its preset again on the reconnect; keep ours to see it is the same buffer.
    rig.model.setEditBuffer(rig.unitForm());
    ASSERT_EQ(0, rig.connect());
    EXPECT_EQ(first, rig.lib.currentContext());
    EXPECT_EQ(2u, rig.lib.contextCount());
}

// The ports' owner waits for the queued teardown before the ports go: once
// the wait returns, no service is left on them.
TEST(EditorLibrarianConnect, WaitForTeardownReturnsOnceTheServicesAreGone) {
    LibrarianRig rig;
    rig.ui([&] { rig.lib.waitForTeardown(); });  // nothing queued: at once
    ASSERT_EQ(0, rig.connect());
    ASSERT_TRUE(rig.lib.hasServices());
    rig.client.take();
    rig.ui([&] {
        EXPECT_EQ(1, rig.lib.disconnectDevice());
        rig.lib.waitForTeardown();
        EXPECT_FALSE(rig.lib.hasServices());
    });
    rig.run();
    EXPECT_EQ(1u, rig.client.named(kNotifyDisconnect).size());
}

TEST(EditorLibrarianConnect, RefusedAndOfflineConnects) {
    {
        LibrarianRig rig;
        const int32_t params[3] = {0, 0, 0};
        KasmoEditorLibrarian bare;
        RecordingClient client;
        bare.setNotificationDelegate(&client, 0);
        EXPECT_EQ(-8000, bare.connectDevice("SN-1", kModel, kFirmware, params, rig.ports(), 3));
        ASSERT_EQ(1u, client.named(kNotifyConnect).size());
        EXPECT_EQ(-8000, client.named(kNotifyConnect)[0].payload.toInt32());
    }
    {
        // A null port connects offline.
        LibrarianRig rig;
        devicelib::ports::IDevicePort* ports[3] = {&rig.editorPort, nullptr, &rig.notifyPort};
        const int32_t params[3] = {0, 0, 0};
        EXPECT_EQ(0, rig.ui([&] { return rig.lib.connectDevice("SN-1", kModel, kFirmware, params, ports, 3); }));
        EXPECT_EQ("OFFLINE", text(rig.lib.currentUdid()));
        EXPECT_FALSE(rig.lib.hasServices());
        EXPECT_EQ(0, rig.editorPort.opens());
        ASSERT_EQ(1u, rig.client.named(kNotifyConnect).size());
        EXPECT_EQ(0, rig.client.named(kNotifyConnect)[0].payload.toInt32());
    }
    {
        // An empty serial keys the buffer by the model id.
        LibrarianRig rig;
        ASSERT_EQ(0, rig.connect(""));
        EXPECT_EQ("00210007", text(rig.lib.currentUdid()));
    }
}

TEST(EditorLibrarianConnect, ASecondConnectIsRefusedAndKeepsTheHistory) {
    LibrarianRig rig;
    ASSERT_EQ(0, rig.connect());
    ASSERT_EQ(0, rig.ui([&] { return rig.lib.setParamValue(0, "block0", "Gain", 0.75f, 0x80000000u); }));
    ASSERT_EQ(JxEdLib_UndoMgr::kSetParameter, rig.lib.undoOperationType(false));
    rig.client.take();
    KasmoEditBufferContext* before = rig.lib.currentContext();
    EXPECT_EQ(-8001, rig.connect("SN-2"));
    ASSERT_EQ(1u, rig.client.named(kNotifyConnect).size());
    EXPECT_EQ(-8001, rig.client.named(kNotifyConnect)[0].payload.toInt32());
    EXPECT_EQ(before, rig.lib.currentContext());
    EXPECT_EQ("SN-1", text(rig.lib.currentUdid()));
    // A refused connect leaves the connected unit's history alone.
    EXPECT_EQ(JxEdLib_UndoMgr::kSetParameter, rig.lib.undoOperationType(false));
}

TEST(EditorLibrarianConnect, ADefaultPresetThatDoesNotLoadKeepsNoBufferAndNamesNoUnit) {
    LibrarianRig rig(false);
    const int32_t status = rig.connect("SN-9");
    EXPECT_LT(status, 0);
    EXPECT_EQ("OFFLINE", text(rig.lib.currentUdid()));
    EXPECT_EQ(1u, rig.lib.contextCount());
    EXPECT_FALSE(rig.lib.hasServices());
    EXPECT_TRUE(rig.client.named(kNotifyConnect).empty());
}

// A service that fails, breaks or ends at its handshake: the services go,
// the client hears once, and the next connect works.
TEST(EditorLibrarianConnect, HandshakeFaultsTearDownAndTheNextConnectWorks) {
    using OnOpen = FaultyPort::OnOpen;
    struct Case {
        int service;
        OnOpen fault;
    };
    const Case cases[] = {{0, OnOpen::Fail},  {1, OnOpen::Fail},  {2, OnOpen::Fail},
                          {0, OnOpen::Abort}, {1, OnOpen::Abort}, {2, OnOpen::Abort},
                          {0, OnOpen::Close}, {1, OnOpen::Close}, {2, OnOpen::Close}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "service " << c.service << " fault " << int(c.fault));
        LibrarianRig rig;
        FaultyPort* ports[3] = {&rig.editorPort, &rig.librarianPort, &rig.notifyPort};
        ports[c.service]->onOpen = c.fault;
        const int32_t status = rig.connect();
        rig.awaitDisconnect(c.fault != OnOpen::Fail);
        EXPECT_FALSE(rig.lib.hasServices());
        EXPECT_FALSE(rig.lib.isDeviceReady());
        const auto connects = rig.client.named(kNotifyConnect);
        const auto disconnects = rig.client.named(kNotifyDisconnect);
        if (c.fault == OnOpen::Fail) {
            ASSERT_EQ(1u, connects.size());
            EXPECT_LT(connectStatus(connects[0]), 0);
            EXPECT_TRUE(disconnects.empty());
            if (c.service == 0) {
                EXPECT_EQ(connectStatus(connects[0]), status);
            }
        } else {
            // The chain itself completes; the break ends the connection.
            ASSERT_EQ(1u, disconnects.size());
            const int32_t kind = c.fault == OnOpen::Abort ? 1 : 2;
            EXPECT_EQ(kind, disconnects[0].payload["event"].toInt32());
            if (kind == 1) {
                EXPECT_EQ(c.service, disconnects[0].payload["service"].toInt32());
            } else {
                EXPECT_TRUE(disconnects[0].payload["service"].isNull());
            }
            // Either the break came before the ready sequence or after its report.
            ASSERT_LE(connects.size(), 1u);
            if (!connects.empty()) {
                EXPECT_EQ(0, connectStatus(connects[0]));
            }
        }
        ports[c.service]->onOpen = OnOpen::Normal;
        rig.client.take();
        ASSERT_EQ(0, rig.connect());
        EXPECT_TRUE(rig.lib.isDeviceReady());
        ASSERT_EQ(1u, rig.client.named(kNotifyConnect).size());
        EXPECT_EQ(0, connectStatus(rig.client.named(kNotifyConnect)[0]));
    }
}

// The ready sequence's first request (the settings read) meets a time-out or
// the unit leaving the bus.
TEST(EditorLibrarianConnect, FaultsInTheReadySequence) {
    {
        LibrarianRig rig;
        rig.editorEnd.faultAtRequest(0, simunit::RequestFault::TimeOut);
        ASSERT_EQ(0, rig.connect());
        EXPECT_FALSE(rig.lib.isDeviceReady());
        rig.run(6000);   // past the request's 5000 ms
        // The settings stay unread; the connection is made all the same.
        EXPECT_TRUE(rig.lib.isDeviceReady());
        ASSERT_EQ(1u, rig.client.named(kNotifyConnect).size());
        EXPECT_EQ(0, rig.client.named(kNotifyConnect)[0].payload.toInt32());
    }
    {
        LibrarianRig rig;
        rig.editorEnd.faultAtRequest(0, simunit::RequestFault::Disconnect);
        rig.connect();
        rig.awaitDisconnect();
        EXPECT_FALSE(rig.lib.hasServices());
        EXPECT_FALSE(rig.lib.isDeviceReady());
        EXPECT_EQ(1u, rig.client.named(kNotifyDisconnect).size());
        rig.client.take();
        ASSERT_EQ(0, rig.connect());
        EXPECT_TRUE(rig.lib.isDeviceReady());
        ASSERT_EQ(1u, rig.client.named(kNotifyConnect).size());
        EXPECT_EQ(0, rig.client.named(kNotifyConnect)[0].payload.toInt32());
    }
}

// What one connection learnt or asked of the unit's settings is not the
// next one's: asked right after the reconnect (before the ready sequence)
// a setting has no answer yet, and afterwards each is the unit's own, a
// read the disconnect dropped from the queue included.
TEST(EditorLibrarianConnect, NoSettingOfTheLastConnectionOutlivesIt) {
    using Value = simunit::EditorUnit::Value;
    LibrarianRig rig;
    rig.model.setSetting(14, Value::integer(2));
    rig.model.setSetting(192, Value::real(1.5f));
    ASSERT_EQ(0, rig.connect());
    JxVariant v;
    rig.ui([&] { rig.lib.getDeviceSetting("GlobalTempo", v); });
    rig.run();
    ASSERT_EQ(0, rig.ui([&] { return rig.lib.getDeviceSetting("GlobalTempo", v); }));
    ASSERT_EQ(2, v.toInt32());
    ASSERT_EQ(0, rig.ui([&] { return rig.lib.getDeviceSetting("EQLowGain", v); }));
    ASSERT_FLOAT_EQ(1.5f, variantToFloat(v, -1));
    // One read on the way that the unit never answers, one queued behind it.
    rig.editorEnd.setAnswerDelayMs(simunit::ServiceEndpoint::kNeverAnswer);
    rig.ui([&] {
        EXPECT_EQ(KasmoEditorLibrarian::kAwaitingUnit, rig.lib.getDeviceSetting("SnapshotMode", v));
        EXPECT_EQ(KasmoEditorLibrarian::kAwaitingUnit, rig.lib.getDeviceSetting("Exp2Mode", v));
        EXPECT_EQ(1, rig.lib.disconnectDevice());
    });
    rig.awaitDisconnect();
    ASSERT_FALSE(rig.lib.hasServices());

    rig.editorEnd.setAnswerDelayMs(0);
    rig.model.setSetting(14, Value::integer(5));
    rig.model.setSetting(192, Value::real(-2.0f));
    rig.model.setSetting(123, Value::boolean(true));
    // The librarian service answers late: the ready sequence waits for time
    // to pass, which it cannot while the connecting thread runs.
    rig.librarianEnd.setAnswerDelayMs(1000);
    JxVariant tempo, gain;
    int32_t tempoRead = 0, gainRead = 0;
    rig.ui([&] {
        const int32_t params[3] = {0, 0, 0};
        ASSERT_EQ(0, rig.lib.connectDevice(JxString("SN-1"), kModel, kFirmware, params, rig.ports(), 3));
        tempoRead = rig.lib.getDeviceSetting("GlobalTempo", tempo);
        gainRead = rig.lib.getDeviceSetting("EQLowGain", gain);
    });
    EXPECT_NE(0, tempoRead);
    EXPECT_TRUE(tempo.isNull()) << tempo.toInt32();
    EXPECT_NE(0, gainRead);
    EXPECT_TRUE(gain.isNull()) << variantToFloat(gain, -1);
    rig.run();
    rig.librarianEnd.setAnswerDelayMs(0);
    ASSERT_TRUE(rig.lib.isDeviceReady());

    for (const char* name : {"GlobalTempo", "Exp2Mode"}) rig.ui([&] { rig.lib.getDeviceSetting(name, v); });
    rig.run();
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.getDeviceSetting("GlobalTempo", v); }));
    EXPECT_EQ(5, v.toInt32());
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.getDeviceSetting("EQLowGain", v); }));
    EXPECT_FLOAT_EQ(-2.0f, variantToFloat(v, -1));
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.getDeviceSetting("Exp2Mode", v); }));
    EXPECT_TRUE(v.toBool());
}

}  // namespace editor_librarian_connect_test
