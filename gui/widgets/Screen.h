#pragma once
// A screen: its layers in drawing order (it owns them), the layers with an id, and the
// mouse dispatch from the view. Coordinates are those of the window's content, origin
// at the bottom left. Main thread only.

#include "gui/widgets/Layer.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ui
{
class Screen
{
public:
    // name: "screen." followed by the screen's plain name.
    explicit Screen(std::string name);
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    [[nodiscard]] const std::string& Name() const { return m_name; }
    [[nodiscard]] const std::vector<std::unique_ptr<Layer>>& Layers() const { return m_layers; }
    [[nodiscard]] Layer* PressedLayer() const { return m_pressed; }
    [[nodiscard]] Layer* HoveredLayer() const { return m_hovered; }

    // Appends a layer (drawn in front of the others) and registers its id when it has
    // one; a later layer takes an id over.
    Layer* Add(std::unique_ptr<Layer> layer);
    // Appends a layer without registering it.
    Layer* Append(std::unique_ptr<Layer> layer);
    // Registers a layer of this screen under id.
    void Register(const std::string& id, Layer* layer);

    // The layer with that id when it is of class T (or derived from it), else null.
    template <typename T>
    [[nodiscard]] T* Get(const std::string& id) const
    {
        const auto found = m_ids.find(id);
        return found == m_ids.end() ? nullptr : dynamic_cast<T*>(found->second);
    }

    // Localize on every layer, in drawing order.
    void Localize();
    // The visible layers, back to front.
    void Draw(DrawingBackEnd& context) const;

    void OnMouseDown(float x, float y);
    void OnMouseUp(float x, float y);
    void OnMouseEntered(float x, float y);
    void OnMouseExited(float x, float y);
    void OnMouseDragged(float x, float y);

private:
    // The front-most visible, interactive layer that the point hits; null when none.
    [[nodiscard]] Layer* FindCandidate(float x, float y) const;

    std::string m_name;
    std::vector<std::unique_ptr<Layer>> m_layers;
    std::map<std::string, Layer*> m_ids;
    Layer* m_pressed = nullptr;
    Layer* m_hovered = nullptr;
};
} // namespace ui
