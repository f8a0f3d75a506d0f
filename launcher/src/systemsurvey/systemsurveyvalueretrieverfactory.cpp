/*
 * Picks the value source for the running system: the Linux-derived source on Linux and the general
 * one elsewhere, both returned through a shared pointer to the base type.
 */
#include "systemsurvey/systemsurveyvalueretrieverfactory.h"

#include "systemsurvey/linuxsystemsurveyvalueretriever.h"
#include "systemsurvey/systemsurveyvalueretriever.h"

namespace systemsurvey {

std::shared_ptr<TSystemSurveyValueRetriever> TSystemSurveyValueRetrieverFactory::createForThisSystem() {
#ifdef Q_OS_LINUX
    return std::make_shared<TLinuxSystemSurveyValueRetriever>();
#else
    return std::make_shared<TSystemSurveyValueRetriever>();
#endif
}

} // namespace systemsurvey
