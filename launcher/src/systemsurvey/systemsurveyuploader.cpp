/*
 * Collects a system survey as a JSON document on a worker thread and posts it to a fixed URL
 * through the base uploader. requestsSystemSurveyAndUploadToServer sets the busy flag and starts
 * the collection; the watcher's finished signal brings control back to onDocumentCreated, which
 * posts the result. The base class's finished signal clears the flag and logs one line.
 * createForThisSystem wires the value retriever, creator, converter and sender together.
 */
#include "systemsurvey/systemsurveyuploader.h"

#include "shared/jsondocumenthttppostsender.h"
#include "shared/machineidentifier.h"
#include "systemsurvey/systemsurveyasjsondocumentcreator.h"
#include "systemsurvey/systemsurveycreator.h"
#include "systemsurvey/systemsurveytojsonconverter.h"
#include "systemsurvey/systemsurveyvalueretriever.h"
#include "systemsurvey/systemsurveyvalueretrieverfactory.h"

#include <QDebug>
#include <QtConcurrent>

namespace systemsurvey {

TSystemSurveyUploader::TSystemSurveyUploader(
    const QUrl& Url, std::shared_ptr<TSystemSurveyAsJsonDocumentCreator> DocumentCreator,
    std::shared_ptr<shared::TJsonDocumentHttpPostSender> Sender, QObject* Parent)
    : shared::TJsonDocumentUploaderBase(std::move(Sender), Parent), m_Url(Url),
      m_DocumentCreator(std::move(DocumentCreator)) {
    // The watcher lives in this object, so its finished signal is delivered on this object's
    // thread, and posting happens there rather than on the worker.
    connect(&m_DocumentWatcher, &QFutureWatcher<QJsonDocument>::finished, this,
            &TSystemSurveyUploader::onDocumentCreated);
    // Every post ends here, clearing the busy flag set by requestsSystemSurveyAndUploadToServer.
    connect(this, &shared::TJsonDocumentUploaderBase::finished, this,
            [this](bool UploadSuccessful, const QJsonDocument&) {
                m_Busy = false;
                logOutcome(UploadSuccessful);
            });
}

TSystemSurveyUploader::~TSystemSurveyUploader() {
    // The base class releases the sender after this part is gone; nothing may call back into it.
    QObject::disconnect(this, nullptr, this, nullptr);
}

bool TSystemSurveyUploader::isUsableEndpoint(const QUrl& Url) {
    const QString scheme = Url.scheme().toLower();
    return Url.isValid() && !Url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

std::unique_ptr<TSystemSurveyUploader> TSystemSurveyUploader::createForThisSystem(const QUrl& Url) {
    const auto valueRetriever = TSystemSurveyValueRetrieverFactory::createForThisSystem();
    const auto surveyCreator = std::make_shared<TSystemSurveyCreator>(valueRetriever);
    const auto converter = std::make_shared<TSystemSurveyToJsonConverter>();
    const auto documentCreator =
        std::make_shared<TSystemSurveyAsJsonDocumentCreator>(surveyCreator, converter);
    const auto sender = std::make_shared<shared::TJsonDocumentHttpPostSender>();
    return std::make_unique<TSystemSurveyUploader>(Url, documentCreator, sender);
}

void TSystemSurveyUploader::requestsSystemSurveyAndUploadToServer() {
    // The machine identifier caches itself on first use; computing it here, on this thread,
    // leaves the worker only reading it.
    shared::TMachineIdentifier::getUniqueIdentifier();
    m_Busy = true;
    // The lambda captures a copy of the shared pointer, so the creator stays alive for the worker
    // even if this object goes first.
    const std::shared_ptr<TSystemSurveyAsJsonDocumentCreator> creator = m_DocumentCreator;
    m_DocumentWatcher.setFuture(QtConcurrent::run([creator]() { return creator->create(); }));
}

void TSystemSurveyUploader::onDocumentCreated() {
    // A canceled future holds no result, so the flag is cleared here without posting.
    if (m_DocumentWatcher.isCanceled()) {
        m_Busy = false;
        return;
    }
    post(m_Url, m_DocumentWatcher.result());
}

// Failure lines add the base class's error code and message.
void TSystemSurveyUploader::logOutcome(bool UploadSuccessful) {
    if (UploadSuccessful)
        qInfo().noquote() << QStringLiteral("System survey uploaded to %1").arg(m_Url.toString());
    else
        qWarning().noquote() << QStringLiteral("System survey upload to %1 failed (error code %2): %3")
                                    .arg(m_Url.toString())
                                    .arg(getErrorCode())
                                    .arg(getErrorMessage());
}

} // namespace systemsurvey
