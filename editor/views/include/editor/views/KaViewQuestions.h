#pragma once

#include <cstdint>
#include <functional>

class JxViewController;

// Where the editor's controllers put their questions. The program shows a
// message box (the controller's own askQuestion); a test bench without a
// display installs a sink that keeps them and answers later through the
// controller's msgBoxCompleted.
using KaQuestionSink = std::function<void(JxViewController* asker, int32_t messageId, int32_t buttonSet,
                                          const char* text, void* userData)>;
KaQuestionSink& kaQuestionSink();
void kaAskQuestion(JxViewController* asker, int32_t messageId, int32_t buttonSet, const char* text,
                   void* userData);
