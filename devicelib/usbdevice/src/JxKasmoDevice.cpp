/*
 * Works out which Kasmo unit a descriptor stands for and which mode the unit is in. identify()
 * picks a table row by product id and descriptor kind, then asks the unit: the main route reads
 * the image name over a connection and may change mode_, and the DFU route reads the functional
 * descriptor over USB. The final mode decides the ending of the official name. During an update
 * matchesDescriptor lets one object follow its unit between main and boot loader ids.
 */
#include "devicelib/usbdevice/JxKasmoDevice.h"

#include <cstdio>
#include <cstring>

#include "devicelib/bsp/BspPacket.h"
#include "devicelib/device/JxDeviceCenterBase.h"
#include "platform/clock/Clock.h"

namespace devicelib::usbdevice {

namespace {

struct IdentityRow {
    uint16_t pid;
    int32_t kind;  // 0: any
    uint32_t midiId;
    const char* officialName;
    const char* model;
    const char* name;
    int32_t mode;
};

// The first matching row wins. The wireless product has two rows because its model and name depend
// on the route it was found by. The last column is the starting mode, and 1 sends identify() down
// the DFU route.
constexpr IdentityRow kIdentities[] = {
    {kBootLoaderProductId, 0, 0x210007, "Kasmo", "Kasmo", "K52-1", 1},
    {kKasmoWiredProductId, 0, 0x210007, "Kasmo", "Kasmo", "K52-1", 0},
    {kKasmoWirelessProductId, kDescriptorUsb, 0x210008, "K52-2", "Kasmo", "K52-1", 0},
    {kKasmoWirelessProductId, kDescriptorVuvizuvivi, 0x210008, "K52-2", "K52-2", "K52-2", 0},
};

bool isMainRecord(uint16_t vid, uint16_t pid) {
    return vid == kKasmoVendorId && (pid == kKasmoWiredProductId || pid == kKasmoWirelessProductId);
}
bool isBootLoaderRecord(uint16_t vid, uint16_t pid) {
    return vid == kBootLoaderVendorId && pid == kBootLoaderProductId;
}

}  // namespace

// The top byte is the major number, the next two half bytes are the minor digits, then come a
// patch byte and a suffix character. 0x01230420 gives "1.23.4", since 0x20 is a space, and
// 0x01230020 gives "1.23". With the suffix 'a', 0x01230461 gives "1.23.4a" and the build in hex on
// a second line.
JxString firmwareVersionText(uint32_t v, uint32_t build) {
    const int major = int(v >> 24);
    const int minorA = int((v >> 20) & 0xF);
    const int minorB = int((v >> 16) & 0xF);
    const int patch = int((v >> 8) & 0xFF);
    const char suffix = char(v & 0xFF);
    char text[64];
    if (suffix != ' ') {
        // A suffix of 0 ends the text where it stands.
        std::snprintf(text, sizeof text, "%d.%d%d.%d%c \n(SHA: %x)", major, minorA, minorB, patch, suffix, build);
    } else if (patch != 0) {
        std::snprintf(text, sizeof text, "%d.%d%d.%d", major, minorA, minorB, patch);
    } else {
        std::snprintf(text, sizeof text, "%d.%d%d", major, minorA, minorB);
    }
    return JxString(text);
}

// Reads up to byte 31, so the reply must hold at least 32 bytes. The length field has to be 24:
// one leading byte, 15 of name and two 32-bit numbers. On a wrong length out is left cleared.
bool decodeImageIdentity(const uint8_t* reply, ImageIdentity& out) {
    out = ImageIdentity{};
    if (bsp::bspLoad32(reply + 4) != 24) return false;
    out.first = reply[8];
    std::memcpy(out.name, reply + 9, 15);
    // The 15 name bytes may fill the field without a terminator, so one is set here.
    out.name[15] = 0;
    out.version = bsp::bspLoad32(reply + 24);
    out.build = bsp::bspLoad32(reply + 28);
    // A recovery image ("!K52-1...") is known by its cut name.
    if (out.name[0] == '!') out.name[4] = 0;
    return true;
}

int32_t JxKasmoDevice::identify() {
    provider_ = "Jexar";
    firmwareVersionText_ = "Unknown";
    const DeviceDescriptorRef d = descriptor();
    if (d.kind != kDescriptorUsb && d.kind != kDescriptorVuvizuvivi) return kDevLibBadDescriptorKind;
    if (d.data == nullptr) return kDevLibNotFound;
    uint16_t pid = 0;
    if (d.kind == kDescriptorUsb) {
        pid = static_cast<const UsbDeviceRecord*>(d.data)->pid;
    } else {
        uint32_t raw = 0;
        std::memcpy(&raw, static_cast<const uint8_t*>(d.data) + vuvizuvivi_descriptor::kProductIdOffset, 4);
        pid = uint16_t(raw);
    }
    const IdentityRow* row = nullptr;
    for (const IdentityRow& r : kIdentities) {
        if (r.pid == pid && (r.kind == 0 || r.kind == d.kind)) {
            row = &r;
            break;
        }
    }
    if (row == nullptr) return kDevLibFilteredOut;
    midiId_ = row->midiId;
    officialName_ = row->officialName;
    model_ = row->model;
    name_ = row->name;
    firmwareVersion_ = 0;
    mode_ = row->mode;

    int32_t result = 0;
    if (mode_ == 0 || mode_ == 2) {
        result = readMainIdentity();
    } else if (mode_ == 1) {
        result = readDfuIdentity();
    }
    // mode_ is looked at again because readMainIdentity may have moved it from 0 to 2. This also
    // runs after a failed read: the name gets its ending from the mode then in force, and the
    // failure goes back in result.
    switch (mode_) {
    case 0: officialName_ += "  - Main"; break;
    case 1: officialName_ += "  - DFU"; break;
    case 2: {
        // The cut name: "!K52-1..." was cut to "!K52" when it was read.
        const JxString imageName(identity_.name);
        // These image names replace the table name, so "!K52" becomes "!K52  - Updater". Another
        // image such as "K52Updater" keeps the table name and gives "Kasmo  - Updater" on the
        // wired unit.
        if (imageName == "!K52" || imageName == "K52-2") {
            JxString text(imageName);
            text += "  - Updater";
            officialName_ = text;
        } else {
            officialName_ += "  - Updater";
        }
        break;
    }
    default: officialName_ += "  - Unknown??"; break;
    }
    closeConnection();
    return result;
}

// Takes the unit's identity from the reply that portB_ holds after activation. Once connect has
// succeeded, every path goes through deactivate(), while closing the connection is left to
// identify().
int32_t JxKasmoDevice::readMainIdentity() {
    bool updaterApp = false;
    if (centre_ != nullptr) {
        JxVariant v;
        centre_->getPreference(v, "UpdateUpdaterApp", JxVariant(false));
        updaterApp = v.toBool();
    }
    int32_t r = connect(0, 4, 0);
    if (r != 0) return r;
    r = activate();
    if (r == 0 && portB_) {
        ImageIdentity id{};
        if (decodeImageIdentity(portB_->replyBuffer(), id)) {
            identity_ = id;
            const JxString name(id.name);
            if (name == "K52Updater") {
                mode_ = 2;
            } else if (name == "K52Main") {
                // The recovery image counts as an updater only when the UpdateUpdaterApp
                // preference is on; otherwise it is refused like an unknown name. A refused image
                // still leaves its identity_ behind, but the firmware version is not taken over.
                mode_ = 0;
            } else if (name == "!K52" && updaterApp) {
                mode_ = 2;
            } else {
                r = kShimStageRefused;
            }
            if (r == 0) {
                firmwareVersion_ = id.version;
                firmwareBuild_ = id.build;
                firmwareVersionText_ = devicelib::usbdevice::firmwareVersionText(id.version, id.build);
                waitMs(kIdentitySettleMs);
            }
        }
    }
    deactivate();
    return r;
}

// Needs a USB record, because the functional descriptor is looked up by vendor and product id. The
// DFU values are stored only when that lookup returns 0, so a failure leaves the earlier ones in
// place.
int32_t JxKasmoDevice::readDfuIdentity() {
    const int32_t r = openUpdaterPort(9);
    if (r != 0) return r;
    if (!portD_) return 0;
    const DeviceDescriptorRef d = descriptor();
    if (d.kind != kDescriptorUsb || d.data == nullptr) return kDevLibNotFound;
    const auto* record = static_cast<const UsbDeviceRecord*>(d.data);
    devicelib::control::LibUsbContext usb;
    platform::usb::libusb_device_descriptor dd{};
    devicelib::control::DfuFunctionalDescriptor dfu{};
    const int32_t found = devicelib::control::readDfuFunctionalDescriptor(usb, record->vid, record->pid, dd, dfu);
    if (found == 0) {
        context_->dfu = dfu;
        dfuAttributes_ = dfu.bmAttributes;
        dfuDetachTimeout_ = dfu.wDetachTimeOut;
        dfuTransferSize_ = dfu.wTransferSize;
    }
    return found;
}

// A match can change this object. When a unit moves between main and boot loader ids during an
// update, the new ids and the new place are written into its own record, so that later comparisons
// start from the unit as it is now. Outside an update only the base comparison counts.
bool JxKasmoDevice::matchesDescriptor(const DeviceDescriptorRef* other) {
    if (other == nullptr || !matchable_) return false;
    if (JxDevice::matchesDescriptor(other)) return true;
    if (!isUpdateInProgress() || other->kind != kDescriptorUsb || descriptorKind_ != kDescriptorUsb ||
        other->data == nullptr || descriptorData_ == nullptr) {
        return false;
    }
    auto* own = static_cast<UsbDeviceRecord*>(descriptorData_);
    const auto* theirs = static_cast<const UsbDeviceRecord*>(other->data);
    // Only a change of side counts here, main to boot loader or back. Two records on the same side
    // are left to the base comparison above.
    const bool across = (isMainRecord(own->vid, own->pid) && isBootLoaderRecord(theirs->vid, theirs->pid)) ||
                        (isBootLoaderRecord(own->vid, own->pid) && isMainRecord(theirs->vid, theirs->pid));
    if (!across) return false;
    own->vid = theirs->vid;
    own->pid = theirs->pid;
    own->devInst = theirs->devInst;
    return true;
}

// Turns the full mask into one that drops the low eight bits, under which 0x210007 and 0x210008
// both become 0x210000. Other masks pass unchanged.
void JxKasmoDevice::adjustIdMask(int32_t& mask) {
    if (mask == -1) mask = int32_t(0xFFFFFF00u);
}

}  // namespace devicelib::usbdevice
