#pragma once

// The framework's USB target: the device, its interfaces and their pipes
// under the names driver sources use. The USB device and every pipe are I/O
// targets (requests formatted for them are sent with WdfRequestSend, and
// WdfIoTargetStart/Stop apply to them); their far end is a device on the
// simulated USB bus (platform/usbsim). Isochronous URBs are scheduled frame
// by frame on platform/clock; every completion runs on a dispatch-level
// worker of platform/kernel.

#include "platform/usbtarget/Usbd.h"
#include "platform/wdf/Wdf.h"

struct WDFUSBDEVICE__;
using WDFUSBDEVICE = WDFUSBDEVICE__*;
struct WDFUSBINTERFACE__;
using WDFUSBINTERFACE = WDFUSBINTERFACE__*;
struct WDFUSBPIPE__;
using WDFUSBPIPE = WDFUSBPIPE__*;

struct WDFMEMORY_OFFSET {
    size_t BufferOffset;
    size_t BufferLength;
};
using PWDFMEMORY_OFFSET = WDFMEMORY_OFFSET*;

// ---- device ----------------------------------------------------------------------

constexpr ULONG WDF_USB_DEVICE_TRAIT_SELF_POWERED = 0x1;
constexpr ULONG WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_CAPABLE = 0x2;
constexpr ULONG WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED = 0x4;

struct USBD_VERSION_INFORMATION {
    ULONG USBDI_Version;
    ULONG Supported_USB_Version;
};
struct WDF_USB_DEVICE_INFORMATION {
    ULONG Size;
    USBD_VERSION_INFORMATION UsbdVersionInformation;
    ULONG HcdPortCapabilities;
    ULONG Traits;
};
using PWDF_USB_DEVICE_INFORMATION = WDF_USB_DEVICE_INFORMATION*;
inline void WDF_USB_DEVICE_INFORMATION_INIT(PWDF_USB_DEVICE_INFORMATION i) {
    *i = WDF_USB_DEVICE_INFORMATION{};
    i->Size = sizeof(WDF_USB_DEVICE_INFORMATION);
}

NTSTATUS WdfUsbTargetDeviceCreate(WDFDEVICE device, PWDF_OBJECT_ATTRIBUTES attributes, WDFUSBDEVICE* usbDevice);
void WdfUsbTargetDeviceGetDeviceDescriptor(WDFUSBDEVICE usbDevice, PUSB_DEVICE_DESCRIPTOR descriptor);
// STATUS_BUFFER_TOO_SMALL with *length set when buffer is null or too small.
NTSTATUS WdfUsbTargetDeviceRetrieveConfigDescriptor(WDFUSBDEVICE usbDevice, PVOID buffer, PUSHORT length);
NTSTATUS WdfUsbTargetDeviceRetrieveInformation(WDFUSBDEVICE usbDevice, PWDF_USB_DEVICE_INFORMATION information);
// The bus frame number (one per millisecond).
NTSTATUS WdfUsbTargetDeviceRetrieveCurrentFrameNumber(WDFUSBDEVICE usbDevice, PULONG frameNumber);
WDFIOTARGET WdfUsbTargetDeviceGetIoTarget(WDFUSBDEVICE usbDevice);
NTSTATUS WdfUsbTargetDeviceResetPortSynchronously(WDFUSBDEVICE usbDevice);

// ---- configuration -------------------------------------------------------------

struct WDF_USB_INTERFACE_SETTING_PAIR {
    WDFUSBINTERFACE UsbInterface;
    UCHAR SettingIndex;
};
using PWDF_USB_INTERFACE_SETTING_PAIR = WDF_USB_INTERFACE_SETTING_PAIR*;

enum WdfUsbTargetDeviceSelectConfigType {
    WdfUsbTargetDeviceSelectConfigTypeInvalid = 0,
    WdfUsbTargetDeviceSelectConfigTypeDeconfig = 1,
    WdfUsbTargetDeviceSelectConfigTypeSingleInterface = 2,
    WdfUsbTargetDeviceSelectConfigTypeMultiInterface = 3,
    WdfUsbTargetDeviceSelectConfigTypeInterfacesPairs = 4,
};
struct WDF_USB_DEVICE_SELECT_CONFIG_PARAMS {
    ULONG Size;
    WdfUsbTargetDeviceSelectConfigType Type;
    union {
        struct {
            UCHAR NumberConfiguredPipes;
            WDFUSBINTERFACE ConfiguredUsbInterface;
        } SingleInterface;
        struct {
            UCHAR NumberInterfaces;
            PWDF_USB_INTERFACE_SETTING_PAIR Pairs;
            UCHAR NumberOfConfiguredInterfaces;
        } MultiInterface;
    } Types;
};
using PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS = WDF_USB_DEVICE_SELECT_CONFIG_PARAMS*;
// No pairs: every interface at setting 0; pairs: each named interface at its setting.
inline void WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS p,
                                                                        UCHAR numberInterfaces,
                                                                        PWDF_USB_INTERFACE_SETTING_PAIR pairs) {
    *p = WDF_USB_DEVICE_SELECT_CONFIG_PARAMS{};
    p->Size = sizeof(*p);
    if (numberInterfaces == 0 && pairs == nullptr) {
        p->Type = WdfUsbTargetDeviceSelectConfigTypeMultiInterface;
    } else {
        p->Type = WdfUsbTargetDeviceSelectConfigTypeInterfacesPairs;
        p->Types.MultiInterface.NumberInterfaces = numberInterfaces;
        p->Types.MultiInterface.Pairs = pairs;
    }
}
inline void WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_SINGLE_INTERFACE(PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS p) {
    *p = WDF_USB_DEVICE_SELECT_CONFIG_PARAMS{};
    p->Size = sizeof(*p);
    p->Type = WdfUsbTargetDeviceSelectConfigTypeSingleInterface;
}
NTSTATUS WdfUsbTargetDeviceSelectConfig(WDFUSBDEVICE usbDevice, PWDF_OBJECT_ATTRIBUTES pipeAttributes,
                                        PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS params);
UCHAR WdfUsbTargetDeviceGetNumInterfaces(WDFUSBDEVICE usbDevice);
WDFUSBINTERFACE WdfUsbTargetDeviceGetInterface(WDFUSBDEVICE usbDevice, UCHAR interfaceIndex);

// ---- interfaces and pipes ---------------------------------------------------------

enum WDF_USB_PIPE_TYPE {
    WdfUsbPipeTypeInvalid = 0,
    WdfUsbPipeTypeControl,
    WdfUsbPipeTypeIsochronous,
    WdfUsbPipeTypeBulk,
    WdfUsbPipeTypeInterrupt,
};
struct WDF_USB_PIPE_INFORMATION {
    ULONG Size;
    ULONG MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    UCHAR SettingIndex;
    WDF_USB_PIPE_TYPE PipeType;
    ULONG MaximumTransferSize;
};
using PWDF_USB_PIPE_INFORMATION = WDF_USB_PIPE_INFORMATION*;
inline void WDF_USB_PIPE_INFORMATION_INIT(PWDF_USB_PIPE_INFORMATION i) {
    *i = WDF_USB_PIPE_INFORMATION{};
    i->Size = sizeof(WDF_USB_PIPE_INFORMATION);
}

enum WdfUsbTargetDeviceSelectSettingType {
    WdfUsbInterfaceSelectSettingTypeDescriptor = 0x10,
    WdfUsbInterfaceSelectSettingTypeSetting = 0x11,
};
struct WDF_USB_INTERFACE_SELECT_SETTING_PARAMS {
    ULONG Size;
    WdfUsbTargetDeviceSelectSettingType Type;
    union {
        struct {
            UCHAR SettingIndex;
        } Interface;
    } Types;
};
using PWDF_USB_INTERFACE_SELECT_SETTING_PARAMS = WDF_USB_INTERFACE_SELECT_SETTING_PARAMS*;
inline void WDF_USB_INTERFACE_SELECT_SETTING_PARAMS_INIT_SETTING(PWDF_USB_INTERFACE_SELECT_SETTING_PARAMS p,
                                                                 UCHAR settingIndex) {
    *p = WDF_USB_INTERFACE_SELECT_SETTING_PARAMS{};
    p->Size = sizeof(*p);
    p->Type = WdfUsbInterfaceSelectSettingTypeSetting;
    p->Types.Interface.SettingIndex = settingIndex;
}

UCHAR WdfUsbInterfaceGetInterfaceNumber(WDFUSBINTERFACE usbInterface);
UCHAR WdfUsbInterfaceGetNumSettings(WDFUSBINTERFACE usbInterface);
UCHAR WdfUsbInterfaceGetConfiguredSettingIndex(WDFUSBINTERFACE usbInterface);
UCHAR WdfUsbInterfaceGetNumConfiguredPipes(WDFUSBINTERFACE usbInterface);
// Null for an index beyond the configured pipes.
WDFUSBPIPE WdfUsbInterfaceGetConfiguredPipe(WDFUSBINTERFACE usbInterface, UCHAR pipeIndex,
                                            PWDF_USB_PIPE_INFORMATION pipeInfo);
// Passive level. Requests in flight on the interface's old pipes end cancelled.
NTSTATUS WdfUsbInterfaceSelectSetting(WDFUSBINTERFACE usbInterface, PWDF_OBJECT_ATTRIBUTES pipeAttributes,
                                      PWDF_USB_INTERFACE_SELECT_SETTING_PARAMS params);

void WdfUsbTargetPipeGetInformation(WDFUSBPIPE pipe, PWDF_USB_PIPE_INFORMATION pipeInfo);
void WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(WDFUSBPIPE pipe);
WDFIOTARGET WdfUsbTargetPipeGetIoTarget(WDFUSBPIPE pipe);
USBD_PIPE_HANDLE WdfUsbTargetPipeWdmGetPipeHandle(WDFUSBPIPE pipe);

// ---- requests ----------------------------------------------------------------------

struct WDF_USB_CONTROL_SETUP_PACKET {
    union {
        struct {
            union {
                UCHAR Byte;
            } bm;
            UCHAR bRequest;
            union {
                USHORT Value;
            } wValue;
            union {
                USHORT Value;
            } wIndex;
            USHORT wLength;
        } Packet;
        struct {
            UCHAR Bytes[8];
        } Generic;
    };
};
using PWDF_USB_CONTROL_SETUP_PACKET = WDF_USB_CONTROL_SETUP_PACKET*;

enum WDF_USB_REQUEST_TYPE {
    WdfUsbRequestTypeInvalid = 0,
    WdfUsbRequestTypeNoFormat,
    WdfUsbRequestTypeDeviceString,
    WdfUsbRequestTypeDeviceControlTransfer,
    WdfUsbRequestTypeDeviceUrb,
    WdfUsbRequestTypePipeWrite,
    WdfUsbRequestTypePipeRead,
    WdfUsbRequestTypePipeAbort,
    WdfUsbRequestTypePipeReset,
    WdfUsbRequestTypePipeUrb,
};
// What a completion routine finds in its parameters' Parameters.Usb.Completion.
struct WDF_USB_REQUEST_COMPLETION_PARAMS {
    USBD_STATUS UsbdStatus;
    WDF_USB_REQUEST_TYPE Type;
    union {
        struct {
            WDFMEMORY Buffer;
            size_t Length;
            size_t Offset;
        } PipeWrite, PipeRead;
        struct {
            WDFMEMORY Buffer;
            USHORT Length;
            WDF_USB_CONTROL_SETUP_PACKET SetupPacket;
        } DeviceControlTransfer;
        struct {
            WDFMEMORY Buffer;
        } PipeUrb;
    } Parameters;
};
using PWDF_USB_REQUEST_COMPLETION_PARAMS = WDF_USB_REQUEST_COMPLETION_PARAMS*;

// Passive level. Options: a time-out ends the transfer with STATUS_IO_TIMEOUT.
// On success *bytesTransferred tells the bytes of the data stage.
NTSTATUS WdfUsbTargetDeviceSendControlTransferSynchronously(WDFUSBDEVICE usbDevice, WDFREQUEST request,
                                                            PWDF_REQUEST_SEND_OPTIONS options,
                                                            PWDF_USB_CONTROL_SETUP_PACKET setupPacket,
                                                            PWDF_MEMORY_DESCRIPTOR memoryDescriptor,
                                                            PULONG bytesTransferred);
// The request is then sent to WdfUsbTargetDeviceGetIoTarget.
NTSTATUS WdfUsbTargetDeviceFormatRequestForControlTransfer(WDFUSBDEVICE usbDevice, WDFREQUEST request,
                                                           PWDF_USB_CONTROL_SETUP_PACKET setupPacket,
                                                           WDFMEMORY transferMemory, PWDFMEMORY_OFFSET offset);
// The URB lies in urbMemory (at the offset); it stays the driver's and is
// updated in place when the request completes.
NTSTATUS WdfUsbTargetPipeFormatRequestForUrb(WDFUSBPIPE pipe, WDFREQUEST request, WDFMEMORY urbMemory,
                                             PWDFMEMORY_OFFSET offset);
NTSTATUS WdfUsbTargetPipeFormatRequestForWrite(WDFUSBPIPE pipe, WDFREQUEST request, WDFMEMORY writeMemory,
                                               PWDFMEMORY_OFFSET offset);
NTSTATUS WdfUsbTargetPipeFormatRequestForRead(WDFUSBPIPE pipe, WDFREQUEST request, WDFMEMORY readMemory,
                                              PWDFMEMORY_OFFSET offset);
// Clears the endpoint's halt. Passive level.
NTSTATUS WdfUsbTargetPipeResetSynchronously(WDFUSBPIPE pipe, WDFREQUEST request, PWDF_REQUEST_SEND_OPTIONS options);

// ---- continuous reader ---------------------------------------------------------------

using PFN_WDF_USB_READER_COMPLETION_ROUTINE = void (*)(WDFUSBPIPE pipe, WDFMEMORY buffer,
                                                       size_t numBytesTransferred, WDFCONTEXT context);
using PFN_WDF_USB_READERS_FAILED = BOOLEAN (*)(WDFUSBPIPE pipe, NTSTATUS status, USBD_STATUS usbdStatus);
struct WDF_USB_CONTINUOUS_READER_CONFIG {
    ULONG Size;
    size_t TransferLength;
    size_t HeaderLength;
    size_t TrailerLength;
    UCHAR NumPendingReads;  // 0: the framework's default of 2
    PWDF_OBJECT_ATTRIBUTES BufferAttributes;
    PFN_WDF_USB_READER_COMPLETION_ROUTINE EvtUsbTargetPipeReadComplete;
    WDFCONTEXT EvtUsbTargetPipeReadCompleteContext;
    PFN_WDF_USB_READERS_FAILED EvtUsbTargetPipeReadersFailed;
};
using PWDF_USB_CONTINUOUS_READER_CONFIG = WDF_USB_CONTINUOUS_READER_CONFIG*;
inline void WDF_USB_CONTINUOUS_READER_CONFIG_INIT(PWDF_USB_CONTINUOUS_READER_CONFIG c,
                                                  PFN_WDF_USB_READER_COMPLETION_ROUTINE routine,
                                                  WDFCONTEXT context, size_t transferLength) {
    *c = WDF_USB_CONTINUOUS_READER_CONFIG{};
    c->Size = sizeof(*c);
    c->EvtUsbTargetPipeReadComplete = routine;
    c->EvtUsbTargetPipeReadCompleteContext = context;
    c->TransferLength = transferLength;
}
// Reads run while the pipe's I/O target is started: each completed read's
// buffer goes to the routine at dispatch level and the read is sent again.
// A failed read calls EvtUsbTargetPipeReadersFailed; TRUE sends it again.
NTSTATUS WdfUsbTargetPipeConfigContinuousReader(WDFUSBPIPE pipe, PWDF_USB_CONTINUOUS_READER_CONFIG config);
