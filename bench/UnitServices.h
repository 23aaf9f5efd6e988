#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "services/KasmoEditorService.h"
#include "services/KasmoLibrarianService.h"
#include "services/KasmoNotifyService.h"
#include "services/testing/FakeDevicePort.h"
#include "services/testing/StandInLibrarian.h"
#include "simunit/EditorUnit.h"
#include "simunit/LibrarianUnit.h"
#include "simunit/ServiceUnit.h"

#pragma once

// The zero-latency simulated unit behind three in-memory ports: its Editor
// and Librarian models, its notifications on the Notify port. A bench may
// put its own hands between the Editor port and the unit.
struct UnitPorts {
    UnitPorts() {
        editorPort.setUnit([this](std::span<const uint8_t> b) { editorEnd.feed(b); });
        editorEnd.setSender([this](std::vector<uint8_t> b) { editorPort.push(b); });
        librarianPort.setUnit([this](std::span<const uint8_t> b) { librarianEnd.feed(b); });
        librarianEnd.setSender([this](std::vector<uint8_t> b) { librarianPort.push(b); });
        librarianEnd.setNotifyRoute(&source, 1);
        source.setSender([this](std::vector<uint8_t> b) { notifyPort.push(b); });
    }
    UnitPorts(const UnitPorts&) = delete;
    UnitPorts& operator=(const UnitPorts&) = delete;

    FakeDevicePort editorPort, librarianPort, notifyPort;
    simunit::ServiceEndpoint editorEnd{6};
    simunit::ServiceEndpoint librarianEnd{2};
    simunit::NotifySource source;
    simunit::EditorUnit model{editorEnd, source};
    simunit::LibrarianUnit library{librarianEnd, &source};
};

// The Editor, Librarian and Notify services on those ports for the unit
// 0x210007, the stand-in librarian routing between them.
struct UnitServices : UnitPorts {
    static constexpr uint32_t kModel = 0x210007;

    UnitServices(StandInLibrarian& router, uint32_t firmware)
        : editor(&router.center(), &editorPort, kModel, firmware, 0),
          librarian(&router.center(), &librarianPort, kModel, firmware, 0),
          notify(&router.center(), &notifyPort, kModel, firmware, 0, &router),
          router_(router) {
        router.setServices(&editor, &librarian, &notify);
    }

    // Opens the Editor service, gives the Notify service up to 2 s to chain
    // in and hands it to the others. False when the Editor did not open.
    bool open() {
        const bool opened = editor.open() == 0;
        for (int i = 0; i < 2000 && router_.chainedNotify() == nullptr; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        editor.setNotify(&notify);
        librarian.setNotify(&notify);
        return opened;
    }
    void close() {
        notify.close();
        librarian.close();
        editor.close();
    }

    KasmoEditorService editor;
    KasmoLibrarianService librarian;
    KasmoNotifyService notify;

private:
    StandInLibrarian& router_;
};
