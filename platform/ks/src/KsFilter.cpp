// Filters and pins: creation from a factory and on an open filter, closing,
// and property requests through their automation tables, with AVStream's
// own pin and connection properties beside the driver's.

#include <cstring>

#include "KsInternal.h"

namespace platform::ks {

// Opens and closes filters and pins, and answers IOCTL_KS_PROPERTY requests on them. A
// KsFileContext stored in the file object's FsContext ties a request to its filter and, for a
// pin's file, to the pin as well; it shares ownership of both. Creation sets that context before
// calling the driver, so look-ups by IRP already work inside the driver's Create, and the object
// joins its list only once Create has succeeded. A property request is copied, looked up in the
// driver's automation table, and only then offered to the built-in pin or connection properties.
// The filter's pin list is guarded by pinsMutex.
void registerFilter(DeviceState* device, const std::shared_ptr<FilterState>& filter);

namespace {

// The stack location is checked before it is read, so an IRP without a current one gives null, as
// does one without a file object. The result is also null once a failed create or a close has
// cleared FsContext.
KsFileContext* contextOfIrp(PIRP irp) {
    if (!irp || irp->CurrentLocation >= irp->StackCount) {
        return nullptr;
    }
    PFILE_OBJECT f = IoGetCurrentIrpStackLocation(irp)->FileObject;
    return f ? static_cast<KsFileContext*>(f->FsContext) : nullptr;
}

// The wildcard works from either side, so a range can leave a GUID open and so can the format.
bool wildcardOrEqual(const GUID& a, const GUID& b) { return a == kGuidNull || b == kGuidNull || a == b; }

// Only the three GUIDs are compared. Sizes and the format block behind the header are left to the
// driver's SetDataFormat.
bool rangeMatches(const KSDATAFORMAT& format, const KSDATARANGE& range) {
    return wildcardOrEqual(range.MajorFormat, format.MajorFormat) &&
           wildcardOrEqual(range.SubFormat, format.SubFormat) && wildcardOrEqual(range.Specifier, format.Specifier);
}

// Pins marked closing are not counted, so their place can be taken while they are still in the
// list. Takes pinsMutex itself, so a caller must not already hold it.
ULONG instancesOf(FilterState* filter, ULONG pinId) {
    std::lock_guard<std::mutex> hold(filter->pinsMutex);
    ULONG n = 0;
    for (const auto& p : filter->pins) {
        n += p->ks.Id == pinId && !p->closing;
    }
    return n;
}

// The driver's SetDataFormat for the first range that takes the format, or
// AVStream's own range match when the pin has none.
NTSTATUS applyFormat(PinState* pin, KSDATAFORMAT* old) {
    // ConnectionFormat must already be the proposed format, since both the match and the driver
    // read it from the pin. Any status other than STATUS_NO_MATCH, an error included, ends the
    // search; a pin with no matching range gets STATUS_NO_MATCH.
    const KSPIN_DESCRIPTOR_EX* d = pin->ks.Descriptor;
    auto* setFormat = d->Dispatch ? d->Dispatch->SetDataFormat : nullptr;
    for (ULONG i = 0; i < d->PinDescriptor.DataRangesCount; ++i) {
        const KSDATARANGE* range = d->PinDescriptor.DataRanges[i];
        if (!rangeMatches(*pin->ks.ConnectionFormat, *range)) {
            continue;
        }
        const NTSTATUS status = setFormat ? setFormat(&pin->ks, old, nullptr, range, nullptr) : STATUS_SUCCESS;
        if (status != STATUS_NO_MATCH) {
            return status;
        }
    }
    return STATUS_NO_MATCH;
}

// ConnectionFormat points into the pin's own vector, and assigning may move that storage, so both
// are changed together here. Pointers taken earlier from ConnectionFormat are no longer valid
// afterwards, and the bytes passed in must not lie inside pin->format.
void setConnectionFormat(PinState* pin, const uint8_t* bytes, size_t size) {
    pin->format.assign(bytes, bytes + size);
    pin->ks.ConnectionFormat = reinterpret_cast<KSDATAFORMAT*>(pin->format.data());
}

// ---- property requests --------------------------------------------------

struct Request {
    // Carries the reply size too: whoever answers the request writes it to IoStatus.Information.
    PIRP irp;
    std::vector<uint8_t> property;  // the caller's request, copied
    uint8_t* data;                  // the caller's output
    // Zero when the caller gave no output pointer, which turns the request into a size query
    // wherever output is required.
    ULONG dataSize;
    // An aligned copy of the header at the start of property, so flags and id can be read without
    // casting the byte vector.
    KSPROPERTY id;
};

// setFound is only ever raised here, so the caller must start it at false. It separates a known
// set without this id from an unknown set. The search goes on after a set that lacks the id, so a
// table may list the same set GUID twice.
const KSPROPERTY_ITEM* findItem(const KSAUTOMATION_TABLE* table, const GUID& set, ULONG id, bool* setFound) {
    if (!table) {
        return nullptr;
    }
    for (ULONG s = 0; s < table->PropertySetsCount; ++s) {
        const KSPROPERTY_SET& ps = table->PropertySets[s];
        if (!ps.Set || !(*ps.Set == set)) {
            continue;
        }
        *setFound = true;
        for (ULONG i = 0; i < ps.PropertiesCount; ++i) {
            if (ps.PropertyItem[i].PropertyId == id) {
                return &ps.PropertyItem[i];
            }
        }
    }
    return nullptr;
}

// With minData 8, an output size of 0 gives STATUS_BUFFER_OVERFLOW and reports 8, a size of 4
// gives STATUS_BUFFER_TOO_SMALL, and 8 passes. With minData 0 an empty output passes, so a handler
// declared that way can be called with null data. Requests with neither the get nor the set flag
// have only their property size checked.
NTSTATUS sizeCheck(Request& r, ULONG minProperty, ULONG minData) {
    if (r.property.size() < minProperty) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    if ((r.id.Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET)) && r.dataSize < minData) {
        if (r.dataSize == 0) {
            r.irp->IoStatus.Information = minData;  // a size query
            return STATUS_BUFFER_OVERFLOW;
        }
        return STATUS_BUFFER_TOO_SMALL;
    }
    if ((r.id.Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET)) && minData && !r.data) {
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

NTSTATUS callItem(Request& r, const KSPROPERTY_ITEM& item) {
    // The topology flag only says where the property lives, so it is removed before the verb is
    // compared. The comparison is exact: get and set combined in one request are refused.
    const ULONG verb = r.id.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
    if (verb != KSPROPERTY_TYPE_GET && verb != KSPROPERTY_TYPE_SET && verb != KSPROPERTY_TYPE_BASICSUPPORT) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = sizeCheck(r, item.MinProperty, verb == KSPROPERTY_TYPE_BASICSUPPORT ? 0 : item.MinData);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    auto* request = reinterpret_cast<PKSIDENTIFIER>(r.property.data());
    if (verb == KSPROPERTY_TYPE_BASICSUPPORT) {
        // The driver's own support handler comes before the size checks below, so it sees the
        // caller's data pointer and size as they are, including an empty output.
        if (item.SupportHandler) {
            return item.SupportHandler(r.irp, request, r.data);
        }
        if (r.dataSize == 0) {
            r.irp->IoStatus.Information = sizeof(ULONG);
            return STATUS_BUFFER_OVERFLOW;
        }
        if (r.dataSize < sizeof(ULONG) || !r.data) {
            return STATUS_BUFFER_TOO_SMALL;
        }
        // The default answer is derived from which handlers exist: an item with only a get handler
        // reports get plus basic support, without set.
        const ULONG access = (item.GetPropertyHandler ? KSPROPERTY_TYPE_GET : 0) |
                             (item.SetPropertyHandler ? KSPROPERTY_TYPE_SET : 0) | KSPROPERTY_TYPE_BASICSUPPORT;
        memcpy(r.data, &access, sizeof access);
        r.irp->IoStatus.Information = sizeof access;
        return STATUS_SUCCESS;
    }
    PFNKSHANDLER handler = verb == KSPROPERTY_TYPE_GET ? item.GetPropertyHandler : item.SetPropertyHandler;
    // The handler sets IoStatus.Information itself; the count stays at the 0 set on entry if it
    // does not.
    return handler ? handler(r.irp, request, r.data) : STATUS_INVALID_DEVICE_REQUEST;
}

// AVStream's KSPROPSETID_Pin on a filter.
NTSTATUS filterPinProperty(Request& r, FilterState* filter) {
    const KSFILTER_DESCRIPTOR* d = filter->ks.Descriptor;
    const bool get = (r.id.Flags & ~KSPROPERTY_TYPE_TOPOLOGY) == KSPROPERTY_TYPE_GET;
    if (r.id.Id == KSPROPERTY_PIN_CTYPES) {
        NTSTATUS s = sizeCheck(r, sizeof(KSPROPERTY), sizeof(ULONG));
        // A verb other than get is reported as unsupported even when the size check failed too.
        if (s != STATUS_SUCCESS || !get) {
            return get ? s : STATUS_INVALID_DEVICE_REQUEST;
        }
        memcpy(r.data, &d->PinDescriptorsCount, sizeof(ULONG));
        r.irp->IoStatus.Information = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    if (r.id.Id != KSPROPERTY_PIN_CINSTANCES && r.id.Id != KSPROPERTY_PIN_DATAINTERSECTION) {
        return STATUS_NOT_FOUND;
    }
    if (!get) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (r.property.size() < sizeof(KSP_PIN)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    // Copied out so that the fields are aligned and the intersect handler gets a KSP_PIN of its
    // own, not a pointer into the request bytes.
    KSP_PIN pinRequest;
    memcpy(&pinRequest, r.property.data(), sizeof pinRequest);
    if (pinRequest.PinId >= d->PinDescriptorsCount) {
        return STATUS_INVALID_PARAMETER;
    }
    // Depends on the PinId range check above, as the id comes straight from the caller.
    const KSPIN_DESCRIPTOR_EX& pin = d->PinDescriptors[pinRequest.PinId];
    if (r.id.Id == KSPROPERTY_PIN_CINSTANCES) {
        NTSTATUS s = sizeCheck(r, sizeof(KSP_PIN), sizeof(KSPIN_CINSTANCES));
        if (s != STATUS_SUCCESS) {
            return s;
        }
        KSPIN_CINSTANCES c{pin.InstancesPossible, instancesOf(filter, pinRequest.PinId)};
        memcpy(r.data, &c, sizeof c);
        r.irp->IoStatus.Information = sizeof c;
        return STATUS_SUCCESS;
    }
    // Data intersection: the caller's ranges in order, each against the
    // pin's ranges through the pin's handler; the first that is not "no
    // match" answers.
    if (!pin.IntersectHandler) {
        return STATUS_NO_MATCH;
    }
    const size_t at = sizeof(KSP_PIN);
    if (r.property.size() < at + sizeof(KSMULTIPLE_ITEM)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    KSMULTIPLE_ITEM items;
    memcpy(&items, r.property.data() + at, sizeof items);
    // Size counts the KSMULTIPLE_ITEM header as well as the ranges: the 8-byte header with one
    // 64-byte range gives 72. It may not run past the bytes that were really sent.
    if (items.Size < sizeof items || items.Size > r.property.size() - at) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    size_t offset = at + sizeof items;
    const size_t end = at + items.Size;
    for (ULONG n = 0; n < items.Count; ++n) {
        // The subtraction is unsigned, so offset must never be beyond end here. The Size check
        // ensures that for the first range, and the break at the bottom of the loop for later
        // ones.
        if (end - offset < sizeof(KSDATARANGE)) {
            return STATUS_INVALID_BUFFER_SIZE;
        }
        // Each range is read aligned, as the handlers expect.
        ULONG size;
        memcpy(&size, r.property.data() + offset, sizeof size);
        if (size < sizeof(KSDATARANGE) || size > end - offset) {
            return STATUS_INVALID_BUFFER_SIZE;
        }
        // Rounded up to whole 8-byte words: a 70-byte range takes 9 words, or 72 bytes, with the
        // last two left zero.
        std::vector<uint64_t> aligned((size + 7) / 8);
        memcpy(aligned.data(), r.property.data() + offset, size);
        const auto* caller = reinterpret_cast<const KSDATARANGE*>(aligned.data());
        for (ULONG i = 0; i < pin.PinDescriptor.DataRangesCount; ++i) {
            ULONG dataSize = 0;
            const NTSTATUS s = pin.IntersectHandler(&filter->ks, r.irp, &pinRequest, caller,
                                                    pin.PinDescriptor.DataRanges[i], r.dataSize, r.data, &dataSize);
            // Errors and size answers end the search just as success does. The handler's dataSize
            // is passed on in each case, so a caller with an empty output can learn the size it
            // needs.
            if (s != STATUS_NO_MATCH) {
                r.irp->IoStatus.Information = dataSize;
                return s;
            }
        }
        // Ranges start on 8-byte boundaries, so one of 70 bytes moves the offset by 72. The last
        // range may come without its padding, which puts offset past end and stops the loop
        // whatever Count says.
        offset += (size + 7) & ~size_t{7};
        if (offset > end) {
            break;
        }
    }
    return STATUS_NO_MATCH;
}

// AVStream's KSPROPSETID_Connection on a pin: its state and format.
NTSTATUS connectionProperty(Request& r, PinState* pin) {
    const ULONG verb = r.id.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
    if (r.id.Id == KSPROPERTY_CONNECTION_STATE) {
        // The same check serves get and set, as a set reads a KSSTATE from the same buffer that a
        // get fills.
        NTSTATUS s = sizeCheck(r, sizeof(KSPROPERTY), sizeof(KSSTATE));
        if (s != STATUS_SUCCESS) {
            return s;
        }
        if (verb == KSPROPERTY_TYPE_GET) {
            memcpy(r.data, &pin->ks.DeviceState, sizeof(KSSTATE));
            r.irp->IoStatus.Information = sizeof(KSSTATE);
            return STATUS_SUCCESS;
        }
        if (verb != KSPROPERTY_TYPE_SET) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        KSSTATE target;
        memcpy(&target, r.data, sizeof target);
        return setPinState(pin, target);
    }
    if (r.id.Id != KSPROPERTY_CONNECTION_DATAFORMAT) {
        return STATUS_NOT_FOUND;
    }
    if (verb == KSPROPERTY_TYPE_GET) {
        // The minimum is the size of the current format, so a caller can ask with an empty output
        // first and then come back with a buffer of the reported size.
        const ULONG size = static_cast<ULONG>(pin->format.size());
        NTSTATUS s = sizeCheck(r, sizeof(KSPROPERTY), size);
        if (s != STATUS_SUCCESS) {
            return s;
        }
        memcpy(r.data, pin->format.data(), size);
        r.irp->IoStatus.Information = size;
        return STATUS_SUCCESS;
    }
    if (verb != KSPROPERTY_TYPE_SET) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    NTSTATUS s = sizeCheck(r, sizeof(KSPROPERTY), sizeof(KSDATAFORMAT));
    if (s != STATUS_SUCCESS) {
        return s;
    }
    KSDATAFORMAT proposed;
    memcpy(&proposed, r.data, sizeof proposed);
    // FormatSize covers the header and what follows it. With 100 bytes of data, values from 64 to
    // 100 are accepted, and bytes beyond FormatSize are not stored.
    if (proposed.FormatSize < sizeof(KSDATAFORMAT) || proposed.FormatSize > r.dataSize) {
        return STATUS_INVALID_PARAMETER;
    }
    // The new format is the connection format while the driver decides;
    // a refusal puts the old one back.
    std::vector<uint8_t> old = pin->format;
    setConnectionFormat(pin, r.data, proposed.FormatSize);
    // The driver receives the old format as a KSDATAFORMAT, so it gets a copy in 8-byte words. The
    // byte vector stays as the source for putting the format back.
    std::vector<uint64_t> oldAligned((old.size() + 7) / 8);
    memcpy(oldAligned.data(), old.data(), old.size());
    s = applyFormat(pin, reinterpret_cast<KSDATAFORMAT*>(oldAligned.data()));
    // STATUS_NO_MATCH is an error status, so a format that fits none of the pin's ranges is also
    // undone here.
    if (!NT_SUCCESS(s)) {
        setConnectionFormat(pin, old.data(), old.size());
    }
    return s;
}

}  // namespace

// Expects a context whose filter is set; pin is null when the file is the filter's own.
NTSTATUS objectDeviceControl(PIRP irp, KsFileContext* context) {
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    if (s->DeviceIoControl.IoControlCode != IOCTL_KS_PROPERTY) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const ULONG inSize = s->DeviceIoControl.InputBufferLength;
    if (inSize < sizeof(KSPROPERTY) || !s->DeviceIoControl.Type3InputBuffer) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    Request r{irp, {}, static_cast<uint8_t*>(irp->UserBuffer), s->DeviceIoControl.OutputBufferLength, {}};
    // Without a pointer the stated length means nothing. Setting it to zero makes the later checks
    // answer with the needed size and not write through null.
    if (!r.data) {
        r.dataSize = 0;
    }
    const auto* in = static_cast<const uint8_t*>(s->DeviceIoControl.Type3InputBuffer);
    // Checks and handlers work on this copy, so the size and id that were checked are the ones
    // used later.
    r.property.assign(in, in + inSize);
    memcpy(&r.id, r.property.data(), sizeof r.id);
    irp->IoStatus.Information = 0;

    FilterState* filter = context->filter.get();
    PinState* pin = context->pin.get();
    // A request on a pin's file uses the pin's table alone; the filter's table is not tried as a
    // fallback.
    const KSAUTOMATION_TABLE* table = pin ? pin->ks.Descriptor->AutomationTable : filter->ks.Descriptor->AutomationTable;
    if (r.id.Flags & KSPROPERTY_TYPE_TOPOLOGY) {
        // A node's property, on the filter or one of its pins.
        if (r.property.size() < sizeof(KSNODEPROPERTY)) {
            return STATUS_INVALID_BUFFER_SIZE;
        }
        KSNODEPROPERTY node;
        memcpy(&node, r.property.data(), sizeof node);
        const KSFILTER_DESCRIPTOR* d = filter->ks.Descriptor;
        if (node.NodeId >= d->NodeDescriptorsCount) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        // Replaces the table chosen above, even with null, in which case the answer is
        // STATUS_PROPSET_NOT_FOUND.
        table = d->NodeDescriptors[node.NodeId].AutomationTable;
    }
    bool setFound = false;
    if (const KSPROPERTY_ITEM* item = findItem(table, r.id.Set, r.id.Id, &setFound)) {
        return callItem(r, *item);
    }
    // Reached only when the driver's table has no such item, so a driver can replace a built-in
    // property or list part of a set and leave the rest to the code below. Node requests do not
    // get the built-in properties.
    if (!(r.id.Flags & KSPROPERTY_TYPE_TOPOLOGY)) {
        if (!pin && r.id.Set == KSPROPSETID_Pin) {
            return filterPinProperty(r, filter);
        }
        if (pin && r.id.Set == KSPROPSETID_Connection) {
            return connectionProperty(r, pin);
        }
    }
    return setFound ? STATUS_NOT_FOUND : STATUS_PROPSET_NOT_FOUND;
}

// ---- creation and closing -----------------------------------------------

NTSTATUS createFilter(DeviceState* device, const Factory& factory, PIRP irp, PFILE_OBJECT file) {
    auto filter = std::make_shared<FilterState>();
    filter->device = device;
    filter->ks.Descriptor = factory.descriptor;
    filter->ks.Bag = &filter->bag;
    filter->ks.HostData = filter.get();
    filter->ks.Context = ksDeviceOf(device)->Context;
    // The context shares ownership, so the filter lives at least as long as its open file.
    auto* context = new KsFileContext{filter, nullptr};
    file->FsContext = context;  // the driver's Create may look the filter up by the request
    const KSFILTER_DISPATCH* dispatch = factory.descriptor->Dispatch;
    const NTSTATUS status = dispatch && dispatch->Create ? dispatch->Create(&filter->ks, irp) : STATUS_SUCCESS;
    if (!NT_SUCCESS(status)) {
        file->FsContext = nullptr;
        delete context;
        // The local shared_ptr still holds the filter after the context is gone, so its bag can be
        // emptied here.
        filter->bag.freeAll();
        return status;
    }
    // Done last, so a filter whose Create failed is never registered.
    registerFilter(device, filter);
    return STATUS_SUCCESS;
}

NTSTATUS createPin(PIRP irp, PFILE_OBJECT file, KsFileContext* parent) {
    FilterState* filter = parent->filter.get();
    const ULONG size = IoGetCurrentIrpStackLocation(irp)->DeviceIoControl.InputBufferLength;
    const auto* bytes = static_cast<const uint8_t*>(irp->SystemBuffer);
    // The buffer holds a KSPIN_CONNECT directly followed by the format, so both headers must be
    // present before either is read.
    if (!bytes || size < sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT)) {
        return STATUS_INVALID_PARAMETER;
    }
    KSPIN_CONNECT connect;
    memcpy(&connect, bytes, sizeof connect);
    KSDATAFORMAT format;
    memcpy(&format, bytes + sizeof connect, sizeof format);
    const KSFILTER_DESCRIPTOR* d = filter->ks.Descriptor;
    // FormatSize must cover its own header and stay within the bytes after the connect structure;
    // setConnectionFormat copies that many bytes.
    if (connect.PinId >= d->PinDescriptorsCount || format.FormatSize < sizeof(KSDATAFORMAT) ||
        format.FormatSize > size - sizeof connect) {
        return STATUS_INVALID_PARAMETER;
    }
    const KSPIN_DESCRIPTOR_EX& descriptor = d->PinDescriptors[connect.PinId];
    // With InstancesPossible at 1, the first open counts 0 and goes on, and a second counts 1 and
    // is refused.
    if (instancesOf(filter, connect.PinId) >= descriptor.InstancesPossible) {
        return STATUS_UNSUCCESSFUL;  // the filter's instances of that pin are all in use
    }
    auto pin = std::make_shared<PinState>();
    // A plain pointer, because the filter's list already owns the pin and shared ownership both
    // ways would keep both alive. The filter is held by the pin's file context.
    pin->filter = filter;
    pin->ks.Descriptor = &descriptor;
    pin->ks.Bag = &pin->bag;
    pin->ks.Context = filter->ks.Context;
    pin->ks.Id = connect.PinId;
    pin->ks.Communication = descriptor.PinDescriptor.Communication;
    pin->ks.DataFlow = descriptor.PinDescriptor.DataFlow;
    pin->ks.HostData = pin.get();
    pin->leading.pin = pin.get();
    setConnectionFormat(pin.get(), bytes + sizeof connect, format.FormatSize);
    auto* context = new KsFileContext{parent->filter, pin};
    file->FsContext = context;
    // No old format is passed, which tells the driver's SetDataFormat that this is the first one.
    // It runs before Create, so Create sees a format that has been accepted.
    NTSTATUS status = applyFormat(pin.get(), nullptr);
    if (NT_SUCCESS(status) && descriptor.Dispatch && descriptor.Dispatch->Create) {
        status = descriptor.Dispatch->Create(&pin->ks, irp);
    }
    if (!NT_SUCCESS(status)) {
        file->FsContext = nullptr;
        delete context;
        pin->bag.freeAll();
        return status;
    }
    std::lock_guard<std::mutex> hold(filter->pinsMutex);
    // The pin becomes visible to instance counts and to the filter's close only now, so the
    // failure path above has no list entry to remove.
    filter->pins.push_back(pin);
    return STATUS_SUCCESS;
}

void closeObject(PIRP irp, PFILE_OBJECT file) {
    auto* context = static_cast<KsFileContext*>(file->FsContext);
    // Nothing to undo when creation failed or the file was already closed, as both leave FsContext
    // null.
    if (!context) {
        return;
    }
    file->FsContext = nullptr;
    // This local reference keeps the pin alive while it is taken out of the filter's list.
    if (std::shared_ptr<PinState> pin = context->pin) {
        const KSPIN_DISPATCH* dispatch = pin->ks.Descriptor->Dispatch;
        closePinStream(pin.get());  // no Process from here on
        if (dispatch && dispatch->Close) {
            dispatch->Close(&pin->ks, irp);
        }
        pin->bag.freeAll();
        flushPinStream(pin.get());
        {
            std::lock_guard<std::mutex> hold(pin->filter->pinsMutex);
            // The filter is reached through a plain pointer here, so the context, which owns a
            // reference to it, must not be deleted before this. A pin that the filter's close
            // already took out is simply not found.
            std::erase(pin->filter->pins, pin);
        }
    } else {
        std::shared_ptr<FilterState> filter = context->filter;
        std::vector<std::shared_ptr<PinState>> pins;
        {
            std::lock_guard<std::mutex> hold(filter->pinsMutex);
            // The list is emptied under the lock and the pins are shut down outside it, so stream
            // shutdown does not run with pinsMutex held.
            pins.swap(filter->pins);
        }
        for (const auto& pin : pins) {  // pins the client left open
            closePinStream(pin.get());
            pin->bag.freeAll();
            flushPinStream(pin.get());
        }
        const KSFILTER_DISPATCH* dispatch = filter->ks.Descriptor->Dispatch;
        if (dispatch && dispatch->Close) {
            // The driver's Close runs after the remaining pins have been stopped and before the
            // filter's bag is emptied, so it can still use what it put there.
            dispatch->Close(&filter->ks, irp);
        }
        filter->bag.freeAll();
    }
    // Comes last because this may drop the final reference to the pin or filter used above.
    delete context;
}

// ---- look-ups -----------------------------------------------------------

PinState* pinStateOf(PKSPIN pin) { return pin ? static_cast<PinState*>(pin->HostData) : nullptr; }

// Works for a pin's request too, since a pin's context also carries its parent filter.
PKSFILTER KsGetFilterFromIrp(PIRP irp) {
    KsFileContext* c = contextOfIrp(irp);
    return c && c->filter ? &c->filter->ks : nullptr;
}

// Null for a request on the filter's own file, which lets a caller tell the two kinds apart.
PKSPIN KsGetPinFromIrp(PIRP irp) {
    KsFileContext* c = contextOfIrp(irp);
    return c && c->pin ? &c->pin->ks : nullptr;
}

PKSFILTER KsPinGetParentFilter(PKSPIN pin) {
    PinState* p = pinStateOf(pin);
    return p ? &p->filter->ks : nullptr;
}

// HostData leads from the public structure back to the FilterState set up in createFilter, so a
// driver must leave that field unchanged.
KSDEVICE* KsFilterGetDevice(PKSFILTER filter) {
    auto* f = filter ? static_cast<FilterState*>(filter->HostData) : nullptr;
    return f ? ksDeviceOf(f->device) : nullptr;
}

// Null passes through the whole chain: a null pin gives a null filter, and that gives a null
// device.
KSDEVICE* KsPinGetDevice(PKSPIN pin) { return KsFilterGetDevice(KsPinGetParentFilter(pin)); }

}  // namespace platform::ks
