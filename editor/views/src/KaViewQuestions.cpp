/*
 * Routes a question from a view controller to an installed sink when there is one, and otherwise
 * to the asker's own askQuestion.
 */
#include "editor/views/KaViewQuestions.h"

#include "app/JxViewController.h"

KaQuestionSink& kaQuestionSink() {
    static KaQuestionSink sink;
    return sink;
}

void kaAskQuestion(JxViewController* asker, int32_t messageId, int32_t buttonSet, const char* text, void* userData) {
    if (!asker) return;
    if (KaQuestionSink& sink = kaQuestionSink()) {
        sink(asker, messageId, buttonSet, text, userData);
        return;
    }
    asker->askQuestion(messageId, buttonSet, text, userData, nullptr);
}
