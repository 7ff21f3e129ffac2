#pragma once
// Measurement results of one side of a job (input or normalised output) and their XML form.
#include <juce_core/juce_core.h>

#include <string>

class ResultHolder
{
public:
    /** A true-peak magnitude (linear, 1.0 = full scale) at a position in samples. */
    struct Overshoot
    {
        float val = 0.0f;
        double pos = 0.0;

        /** Sets the attributes "val" and "pos". */
        void toXml (juce::XmlElement& element) const;

        bool operator== (const Overshoot& other) const noexcept { return val == other.val && pos == other.pos; }
        bool operator!= (const Overshoot& other) const noexcept { return ! operator== (other); }
    };

    ResultHolder();
    virtual ~ResultHolder();

    /** Overshoot records kept per channel: a clipped file has an overshoot at nearly every
        oversampled value, hours of them would fill the memory, the reports and the stored
        job list. The count stays exact beyond it. */
    static constexpr int maxStoredOverShots = 100000;

    /** Counts an overshoot of a channel and keeps its record while the channel has fewer
        than maxStoredOverShots. */
    void addOverShot (int channel, const Overshoot& overshoot);
    /** The exact number of overshoots of a channel, the ones not kept included. */
    juce::int64 getNumOverShots (int channel) const;
    /** Overshoots counted but not kept, over all channels. */
    juce::int64 getNumOverShotsNotKept() const;

    /** Back to the cleared state: no channels (-1), loudness values at the lowest float. */
    void clear();
    /** clear(), then one empty overshoot list per channel (each reserving 100 records). */
    void resize (int numChannels);

    /** Attributes "numChannels", "il", "msl", "mml", "lr" and the children
        "maxTruePeakPerChannel" and "overShotsPerChannel". */
    void writeToXml (juce::XmlElement& element) const;
    /** Appends the text of writeToXml's element named elementName as the framework writes it
        on one line (XmlElement::TextFormat().singleLine()), without building the element: the
        stored job list writes two per job. */
    void appendXmlText (std::string& out, const char* elementName) const;
    /** Replaces the whole record by what the element holds; never fails. */
    void readFromXml (const juce::XmlElement& element);

    static constexpr float clearedLoudness = std::numeric_limits<float>::lowest();

    int numChannels = -1;
    juce::Array<Overshoot> maxTruePeakPerChannel;                      // per channel; pos 0
    juce::OwnedArray<juce::OwnedArray<Overshoot>> overShotsPerChannel; // per channel, in found order
    juce::Array<juce::int64> overShotCountPerChannel;                  // per channel: all found, kept or not
    float il = clearedLoudness;                                        // integrated loudness, LUFS
    float msl = clearedLoudness;                                       // maximum short-term loudness, LUFS
    float mml = clearedLoudness;                                       // maximum momentary loudness, LUFS
    float lr = clearedLoudness;                                        // loudness range, LU

private:
    JUCE_DECLARE_NON_COPYABLE (ResultHolder)
};

/** Appends the text juce::XmlElement::setAttribute (name, double) gives the value. Integral
    values of a few digits are written at once and recent others are remembered: it is called
    a dozen times for each job of a stored job list. */
void appendXmlDoubleText (std::string& out, double value);

/** Indices of the channels of a stream with this speaker mask, leaving out the LFE channel
    (bit 3). Empty for a mask of 0 or less. */
juce::Array<int> channelIndicesWithoutLfe (int channelMask);
