/*
 * Owns a screen's layers and routes drawing, localizing and mouse events to them. A press or an
 * entry picks the front layer under the pointer and remembers it, so that drags, the release and
 * the exit reach that same layer wherever the pointer is by then.
 */
#include "gui/widgets/Screen.h"

namespace ui
{
Screen::Screen(std::string name) : m_name(std::move(name)) {}

Layer* Screen::Add(std::unique_ptr<Layer> layer)
{
    Layer* added = Append(std::move(layer));
    if (!added->id.empty())
    {
        Register(added->id, added);
    }
    return added;
}

Layer* Screen::Append(std::unique_ptr<Layer> layer)
{
    // The returned pointer stays valid as the list grows, because only the owning pointers move,
    // not the layers.
    m_layers.push_back(std::move(layer));
    return m_layers.back().get();
}

void Screen::Register(const std::string& id, Layer* layer)
{
    // A repeated id replaces the earlier entry; both layers are still drawn.
    m_ids[id] = layer;
}

void Screen::Localize()
{
    for (const auto& layer : m_layers)
    {
        layer->Localize();
    }
}

void Screen::Draw(DrawingBackEnd& context) const
{
    for (const auto& layer : m_layers)
    {
        if (layer->visible)
        {
            layer->Draw(context);
        }
    }
}

Layer* Screen::FindCandidate(float x, float y) const
{
    for (auto layer = m_layers.rbegin(); layer != m_layers.rend(); ++layer)
    {
        if ((*layer)->visible && (*layer)->IsInteractive() && (*layer)->HitTest(x, y))
        {
            return layer->get();
        }
    }
    return nullptr;
}

void Screen::OnMouseDown(float x, float y)
{
    m_pressed = FindCandidate(x, y);
    if (m_pressed)
    {
        m_pressed->OnMouseDown(x, y);
    }
}

void Screen::OnMouseUp(float x, float y)
{
    if (Layer* pressed = m_pressed)
    {
        // Cleared before the call, so a click handler that runs inside it finds no layer marked as
        // pressed.
        m_pressed = nullptr;
        pressed->OnMouseUp(x, y);
    }
    else if (Layer* candidate = FindCandidate(x, y))
    {
        candidate->OnMouseUp(x, y);
    }
}

void Screen::OnMouseEntered(float x, float y)
{
    m_hovered = FindCandidate(x, y);
    if (m_hovered)
    {
        m_hovered->OnMouseEntered(x, y);
    }
}

void Screen::OnMouseExited(float x, float y)
{
    if (Layer* hovered = m_hovered)
    {
        m_hovered = nullptr;
        hovered->OnMouseExited(x, y);
    }
}

void Screen::OnMouseDragged(float x, float y)
{
    if (m_pressed)
    {
        m_pressed->OnMouseDragged(x, y);
    }
}
} // namespace ui
