// KS property requests of any size and content through the AVStream
// driver's filters and pins (every handler of the audio filters, their
// nodes and their streaming pins, and AVStream's own pin and connection
// properties), with the driver loaded by the KS host above a model of the
// USB audio driver; any kernel violation is a crash.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "KernelFuzz.h"
#include "driverprotocol/DeviceControl.h"
#include "platform/kernel/KernelSim.h"
#include "platform/ks/KsHost.h"

namespace {

namespace ks = platform::ks;
using namespace usbaudio::internal;

// Answers every internal request at once: the product id, a shared buffer
// of its own, success for the rest; the channel gets read back zeros.
class ModelLower : public ks::LowerDevice {
public:
    NTSTATUS dispatch(PIRP irp) override {
        ks::PIO_STACK_LOCATION s = ks::IoGetCurrentIrpStackLocation(irp);
        NTSTATUS status = STATUS_SUCCESS;
        ULONG_PTR info = 0;
        const ULONG out = s->DeviceIoControl.OutputBufferLength;
        if (s->DeviceIoControl.IoControlCode == JX_IOCTL_MESSAGE && irp->SystemBuffer &&
            s->DeviceIoControl.InputBufferLength >= sizeof(AvsmHeader)) {
            AvsmHeader h;
            memcpy(&h, irp->SystemBuffer, sizeof h);
            if (h.id == AVSM_GET_PID && out >= sizeof(AvsmPidReply)) {
                AvsmPidReply r{{16, h.id, 0}, 0x4247};
                memcpy(irp->SystemBuffer, &r, sizeof r);
                info = sizeof r;
            } else if (h.id == AVSM_GET_SHARED_BUFFER && out >= sizeof(AvsmSharedBufferReply)) {
                AvsmSharedBufferReply r{{24, h.id, 0}, static_cast<uint32_t>(buffer.size()),
                                        reinterpret_cast<uintptr_t>(buffer.data())};
                memcpy(irp->SystemBuffer, &r, sizeof r);
                info = sizeof r;
            }
        } else if (out && irp->SystemBuffer) {
            info = out;
        }
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = info;
        ks::IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    std::vector<uint8_t> buffer = std::vector<uint8_t>(2 * 0x200000, 0);
};

struct Rig {
    ks::KsHost host;
    ks::PKSDEVICE device = nullptr;
    ks::PFILE_OBJECT files[4] = {};  // capture filter, render filter, capture pin, render pin

    Rig() {
        if (host.load(KASMO_AVSTREAM_DRIVER) != STATUS_SUCCESS ||
            host.addDevice(std::make_shared<ModelLower>(), &device) != STATUS_SUCCESS ||
            host.start(device) != STATUS_SUCCESS) {
            fprintf(stderr, "the driver did not start\n");
            abort();
        }
        host.create(device, u"\\GLOBAL", &files[0]);
        host.create(device, u"\\AudioRender", &files[1]);
        for (int i = 0; i < 2; ++i) {
            std::vector<uint8_t> format = intersect(files[i]);
            host.createPin(device, files[i], 0, format.data(), static_cast<ULONG>(format.size()), &files[2 + i]);
        }
        if (!files[0] || !files[1] || !files[2] || !files[3]) {
            fprintf(stderr, "filters and pins did not open\n");
            abort();
        }
    }
    std::vector<uint8_t> intersect(ks::PFILE_OBJECT filter) {
        ks::KSDATARANGE_AUDIO range{};
        range.DataRange = {sizeof range, 0, 0, 0, ks::KSDATAFORMAT_TYPE_AUDIO, ks::KSDATAFORMAT_SUBTYPE_PCM,
                           ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
        range.MaximumChannels = 0xFFFFFFFF;
        range.MinimumBitsPerSample = 16;
        range.MaximumBitsPerSample = 24;
        range.MinimumSampleFrequency = 44100;
        range.MaximumSampleFrequency = 96000;
        std::vector<uint8_t> request(sizeof(ks::KSP_PIN) + sizeof(ks::KSMULTIPLE_ITEM) + sizeof range);
        ks::KSP_PIN p{{ks::KSPROPSETID_Pin, ks::KSPROPERTY_PIN_DATAINTERSECTION, ks::KSPROPERTY_TYPE_GET}, 0, 0};
        ks::KSMULTIPLE_ITEM items{sizeof(ks::KSMULTIPLE_ITEM) + sizeof range, 1};
        memcpy(request.data(), &p, sizeof p);
        memcpy(request.data() + sizeof p, &items, sizeof items);
        memcpy(request.data() + sizeof p + sizeof items, &range, sizeof range);
        std::vector<uint8_t> format(104);
        ULONG_PTR got = 0;
        host.property(device, filter, request.data(), static_cast<ULONG>(request.size()), format.data(), 104, &got);
        format.resize(got);
        return format;
    }
};

Rig& rig() {
    static auto* r = new Rig;
    return *r;
}

const GUID* const kSets[] = {&ks::KSPROPSETID_Pin, &ks::KSPROPSETID_Connection, &ks::KSPROPSETID_Audio};
const ULONG kFlags[] = {ks::KSPROPERTY_TYPE_GET, ks::KSPROPERTY_TYPE_SET, ks::KSPROPERTY_TYPE_BASICSUPPORT};

}  // namespace

// Input: object, set, verb and topology choices, the data size, then the
// property's bytes after its set and flags (id first), the rest as data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    Rig& r = rig();
    ks::PFILE_OBJECT file = r.files[data[0] % 4];
    const uint8_t setChoice = data[1], verbChoice = data[2];
    const ULONG dataSize = data[3] % 160;
    data += 4;
    size -= 4;
    const size_t propertySize = std::min<size_t>(size, (verbChoice >> 2) % 72);
    std::vector<uint8_t> property(std::max<size_t>(propertySize, 4) + 20, 0);
    if (setChoice % 4 < 3) {
        memcpy(property.data(), kSets[setChoice % 4], sizeof(GUID));
    } else if (size >= 16) {
        memcpy(property.data(), data, 16);
    }
    ULONG flags = kFlags[verbChoice % 3] | ((verbChoice & 0x80) ? ks::KSPROPERTY_TYPE_TOPOLOGY : 0);
    if (propertySize) {
        memcpy(property.data() + 16, data, std::min<size_t>(4, propertySize));  // the id
    }
    memcpy(property.data() + 20, &flags, 4);
    if (propertySize > 4) {
        memcpy(property.data() + 24, data + 4, propertySize - 4);
    }
    if (propertySize == 0) {
        property[16] = 0;
    }
    const ULONG requestSize = static_cast<ULONG>(std::min<size_t>(property.size(), (setChoice >> 2) + 8));
    std::vector<uint8_t> out(dataSize);
    const size_t rest = size - propertySize;
    if (dataSize && rest) {
        memcpy(out.data(), data + propertySize, std::min<size_t>(rest, dataSize));
    }
    ULONG_PTR information = 0;
    r.host.property(r.device, file, property.data(), requestSize, dataSize ? out.data() : nullptr, dataSize,
                    &information);
    // Each input starts from stopped pins.
    r.host.setPinState(r.device, r.files[2], ks::KSSTATE_STOP);
    r.host.setPinState(r.device, r.files[3], ks::KSSTATE_STOP);
    kernel_fuzz::abortOnKernelViolations();
    return 0;
}
