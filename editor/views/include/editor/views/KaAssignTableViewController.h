/*
 * Declares the controller of a sortable assignment popup that acts as its own table's draw and
 * sort delegate. show() names the control by a footswitch and a controller index, and rows_ lists
 * the assignment records on display. Changes in the data arrive as application events, as
 * single-record updates or as a rebuild of the whole list.
 */
#pragma once

#include <cstdint>

#include "app/JxViewController.h"
#include "corelib/containers/JxArray.h"
#include "editor/models/KaAssignData.h"
#include "xg/widgets/XGTableWidget.h"

// Forward declarations are enough here, as these classes appear only as pointers.
class IKaEditorHost;
class KaCtrlAssignTable;
class XGPushButtonWidget;
class XGTextWidget;

// The popup listing everything one control of the unit drives: block
// bypasses and parameters, sortable, each removable, all clearable.
class KaAssignTableViewController : public JxViewController,
                                    public XGTableWidgetDrawDelegate,
                                    public XGTableWidgetSortDelegate {
public:
    explicit KaAssignTableViewController(IKaEditorHost* host);
    ~KaAssignTableViewController() override;

    void show(XGWidget* anchor, const JxString& switchName, uint8_t footswitchIndex, uint8_t controllerIndex);
    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void viewWillAppear() override;
    void viewWillDisappear() override;
    void handleAppEvent(const JxUIEvent& event) override;
    void msgBoxCompleted(int32_t messageId, int32_t result, bool checked, void* userData) override;

    bool drawRow(XGTableContentWidget* content, XGDrawContext* dc, const XGRect& rowRect, int row, void* userData,
                 int state, XGColor* rowColour) override;
    bool drawCell(XGTableContentWidget* content, XGDrawContext* dc, const XGRect& cellRect, int row, int column,
                  void* userData, int state, XGTextLabel* label) override;
    // The rows come as untyped pointers, so what the table was given as row data has to match what
    // this casts them to.
    int32_t compareRows(XGTableContentWidget* content, void* a, void* b, uint32_t columnId, int32_t sortKey) override;

    void reloadRows();
    void updateRow(const KaAssignData::AssignObj* record);
    // The assignment data was rebuilt (a whole-list notification, no AssignmentChanged).
    void assignmentsReloaded();
    // A reference to the live list: it changes when the rows are reloaded, so a caller that needs
    // the old rows must copy them.
    const JxArray<const KaAssignData::AssignObj*>& rows() const { return rows_; }
    KaCtrlAssignTable* table() const { return table_; }
    XGPushButtonWidget* clearButton() const { return clear_; }
    XGTextWidget* title() const { return title_; }

private:
    IKaEditorHost* host_;
    KaAssignData* data() const;
    bool listed(const KaAssignData::AssignObj* record) const;
    void closePopup();

    // The widget pointers start out null, so their accessors can return null.
    KaCtrlAssignTable* table_ = nullptr;
    XGTextWidget* title_ = nullptr;
    XGPushButtonWidget* clear_ = nullptr;
    uint8_t footswitch_ = 0;
    uint8_t controller_ = 0;
    JxString name_;
    // Plain pointers to const records: the popup reads them but does not change them through this
    // list, and they must not be used after the records are gone.
    JxArray<const KaAssignData::AssignObj*> rows_{8};
};
