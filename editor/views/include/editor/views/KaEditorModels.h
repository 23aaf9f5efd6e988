#pragma once

#include <memory>

#include "app/IKaAssignmentData.h"
#include "editor/models/KaAssignData.h"
#include "editor/models/KaModelCatalog.h"
#include "editor/models/KaSliderFactory.h"

class IJxEditorLibrarian;
class IKaEditorHost;

// One window's view models: the model catalogue, the assignment data and the
// slider factory. The application owns it as its assignment data, so it is
// made before the first layout and gone with the application.
class KaEditorModels : public IKaAssignmentData {
public:
    explicit KaEditorModels(IKaEditorHost* host);
    ~KaEditorModels() override;

    // The host's models, or null when it was started without them.
    static KaEditorModels* of(IKaEditorHost* host);

    void reload() override;
    bool applyFootswitchSetting(const JxString& key, const JxVariant& value, void** record,
                                JxString* attribute) override;
    bool applyControllerSetting(const JxString& key, const JxVariant& value, void** record,
                                JxString* attribute) override;

    KaModelCatalog* catalog() const { return catalog_.get(); }
    KaAssignData* assignData() const { return assign_.get(); }
    // Made on first use: its templates come through the window's widget
    // factory, which exists only after the application made these models.
    KaSliderFactory* sliderFactory();

private:
    IKaEditorHost* host_;
    std::unique_ptr<KaModelCatalog> catalog_;
    std::unique_ptr<KaAssignData> assign_;
    std::unique_ptr<KaSliderFactory> sliders_;
};
