#pragma once

#include <memory>

namespace systemsurvey {

class TSystemSurveyValueRetriever;

// Chooses the value source for the system the launcher runs on, so that the general source need
// not know the platform sources derived from it.
class TSystemSurveyValueRetrieverFactory {
public:
    // The Linux source on Linux, else the general one.
    static std::shared_ptr<TSystemSurveyValueRetriever> createForThisSystem();
};

} // namespace systemsurvey
