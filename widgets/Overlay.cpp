#include "widgets/Overlay.h"

#include "style/StyleConstants.h"

void OverlayContainer::Content::closeOverlay()
{
    if (overlayContainer == nullptr)
        return;
    // A copy: closing may replace the function being called.
    if (auto close = overlayContainer->onClose)
        close();
}

//==============================================================================
OverlayContainer::OverlayContainer (std::unique_ptr<Content> c, std::function<void()> close)
    : content (std::move (c))
    , onClose (std::move (close))
{
    setOpaque (false);
    if (content != nullptr)
    {
        addAndMakeVisible (*content);
        content->overlayContainer = this;
    }
}

OverlayContainer::~OverlayContainer()
{
    onClose = nullptr;
    content.reset();
}

void OverlayContainer::paint (juce::Graphics& g)
{
    g.fillAll (kelvane::style::overlayDimColour);
}

void OverlayContainer::resized()
{
    if (content == nullptr)
        return;
    const auto wanted = content->getContentBounds();
    if (wanted.getWidth() == 0 || wanted.getHeight() == 0)
    {
        content->setBounds (wanted);
        return;
    }
    const int x = (int) ((double) (getWidth() - wanted.getWidth()) / 2.0);
    const int y = (int) ((double) (getHeight() - wanted.getHeight()) / 2.0);
    content->setBounds (x, y, wanted.getWidth(), wanted.getHeight());
}

//==============================================================================
OverlayHost::OverlayHost (juce::Component& o)
    : owner (o)
{
    owner.addComponentListener (this);
}

OverlayHost::~OverlayHost()
{
    cancelPendingUpdate();
    owner.removeComponentListener (this);
    posted.clear();
    replaced.clear();
    if (current != nullptr)
        owner.removeChildComponent (current.get());
    current.reset();
}

void OverlayHost::show (std::unique_ptr<OverlayContainer::Content> content)
{
    if (content == nullptr)
        return;

    auto container = std::make_unique<OverlayContainer> (std::move (content), nullptr);
    container->onClose = [this, c = container.get()] { closeContainer (c); };

    if (current != nullptr)
    {
        owner.removeChildComponent (current.get());
        replaced.push_back (std::move (current));
        triggerAsyncUpdate();
    }

    current = std::move (container);
    current->setBounds (owner.getLocalBounds());
    owner.addAndMakeVisible (*current);
    current->toFront (true);
}

void OverlayHost::post (std::unique_ptr<OverlayContainer::Content> content)
{
    if (content == nullptr)
        return;
    posted.push_back (std::move (content));
    triggerAsyncUpdate();
}

void OverlayHost::close()
{
    closeContainer (current.get());
}

bool OverlayHost::isShowingOverlay() const
{
    return current != nullptr && current->getParentComponent() == &owner;
}

void OverlayHost::closeContainer (OverlayContainer* container)
{
    // A container already replaced, or closed before, is left alone.
    if (container == nullptr || container != current.get() || container->getParentComponent() != &owner)
        return;
    owner.removeChildComponent (container);
}

void OverlayHost::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (wasResized && current != nullptr)
        current->setBounds (owner.getLocalBounds());
}

void OverlayHost::flushPending()
{
    cancelPendingUpdate();
    auto old = std::move (replaced);
    replaced.clear();
    old.clear();

    auto toShow = std::move (posted);
    posted.clear();
    for (auto& content : toShow)
        show (std::move (content));
}

void OverlayHost::handleAsyncUpdate()
{
    flushPending();
}
