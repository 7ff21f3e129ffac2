/*
 * Lets several downstream devices each take a subset of one source's channels from a single pull
 * per cycle. The first client served in a cycle makes the splitter pull its source into a shared
 * buffer. Every client copies its listed channels out and then reports itself. Once all clients
 * have reported, the buffer is cleared and reset to full length for the next cycle.
 */
#include "chain/devices/SplitChannelSource.h"

SplitChannelSource::SplitChannelSourceClient::SplitChannelSourceClient (SplitChannelSource& owner,
                                                                        AbstractProducerChainDevice* downstreamDevice,
                                                                        const juce::Array<int>& channelList)
    : splitter (owner)
    , downstream (downstreamDevice)
    , channels (channelList)
{
}

void SplitChannelSource::SplitChannelSourceClient::process (juce::AudioSourceChannelInfo& block)
{
    // Only the first client of a cycle triggers the pull; later clients copy the same block.
    splitter.pullIfNewCycle();

    const auto& split = splitter.splitBlock;
    block.startSample = split.startSample;
    block.numSamples = split.numSamples;

    if (block.buffer != nullptr && split.numSamples > 0)
    {
        const auto numOut = juce::jmin (channels.size(), block.buffer->getNumChannels());

        for (int i = 0; i < numOut; ++i)
        {
            const auto from = channels.getUnchecked (i);

            // A listed channel that the shared buffer does not have leaves the output channel
            // untouched.
            if (juce::isPositiveAndBelow (from, splitter.splitBuffer.getNumChannels()))
                juce::FloatVectorOperations::copy (block.buffer->getWritePointer (i, block.startSample),
                                                   splitter.splitBuffer.getReadPointer (from, split.startSample),
                                                   split.numSamples);
        }
    }

    splitter.clientServed (this);
}

//==============================================================================
SplitChannelSource::~SplitChannelSource() = default;

SplitChannelSource::SplitChannelSourceClient* SplitChannelSource::createClient (AbstractProducerChainDevice* downstream,
                                                                                const juce::Array<int>& channels)
{
    // Each downstream device keeps one client: an earlier client for it is dropped, and the owned
    // array deletes it.
    for (int i = clients.size(); --i >= 0;)
    {
        if (clients.getUnchecked (i)->downstream == downstream)
        {
            served.removeFirstMatchingValue (clients.getUnchecked (i));
            clients.remove (i);
        }
    }

    auto* client = new SplitChannelSourceClient (*this, downstream, channels);
    clients.add (client);

    if (downstream != nullptr)
        downstream->setSource (client);

    client->setSource (this);
    return client;
}

void SplitChannelSource::prepare (const StreamInfo& info)
{
    // The source is prepared for the union of all clients' speaker masks, so every channel any
    // client wants is produced.
    int mask = 0;

    for (auto* c : clients)
        mask |= c->getStreamInfo().wavMultiChannelMask;

    auto unionInfo = info;
    unionInfo.wavMultiChannelMask = mask;

    if (source != nullptr)
        source->prepare (unionInfo);

    streamInfo = unionInfo;
    prepareHook();
    state = DeviceState::prepared;
}

void SplitChannelSource::prepareHook()
{
    const auto blockSize = juce::jmax (0, streamInfo.maxBlockSize);
    splitBuffer.setSize (getNumChannels(), blockSize);
    splitBuffer.clear();
    splitBlock = juce::AudioSourceChannelInfo (&splitBuffer, 0, blockSize);
    served.clearQuick();
    // Reserving room for every client keeps clientServed from allocating during processing.
    served.ensureStorageAllocated (clients.size());
}

void SplitChannelSource::pullIfNewCycle()
{
    if (! served.isEmpty())
        return;

    if (source != nullptr)
        source->process (splitBlock);
    else
        splitBlock.numSamples = 0;
}

void SplitChannelSource::clientServed (SplitChannelSourceClient* client)
{
    served.add (client);

    // With two clients, the second report ends the cycle.
    if (served.size() >= clients.size())
    {
        served.clearQuick();
        splitBlock.startSample = 0;
        splitBlock.numSamples = splitBuffer.getNumSamples();
        splitBuffer.clear();
    }
}
