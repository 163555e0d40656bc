/*
 * Settings must be applied before the type is set: SetType builds the inner sink and hands it the
 * settings held then.
 */
#include "analytics/sinks/SinkBI.h"

namespace qva::analytics
{
void SinkBI::SetType(const std::string& type)
{
    m_inner = m_messages ? m_messages->Create(type) : nullptr;
    if (m_inner)
    {
        m_inner->ApplySettings(m_settings);
    }
}

void SinkBI::Dispatch(RequestProcessor* processor)
{
    if (m_settings.enabled && m_inner)
    {
        m_inner->Dispatch(processor);
    }
}
} // namespace qva::analytics
