#pragma once
// One opening of a node's properties: what it asks the module, what the
// operator changed, and what happens when it ends. The properties window
// shows it; tests drive it without a window.
//
// Opening asks the module for its options (again at the fifth tick of this
// opening, in case the first answers were lost). A change of a module
// option (a confirmed set, a click on the Apollo protocol box) makes the
// module restart once when the session ends; a change of the network
// manager's own data (names, echo-back) marks the node file for saving.
#include <QByteArray>
#include <QtGlobal>

class NodePropertiesSession {
public:
    // Ticks of the refresh timer after which the options are asked again,
    // and after which an Apollo click stops holding the box.
    static constexpr int RequestAgainTick = 5;
    static constexpr int ApolloHoldTicks = 15;

    // The node shown.
    qint32 NodeNumber = 0;
    // Something the node file keeps was edited.
    bool PropertiesDirty = false;
    // A module option was changed: restart the module at the end.
    bool NeedReboot = false;
    // Ticks of this opening.
    qint32 UpdateTicks = 0;
    // The Apollo box shows the operator's click, not the stored value.
    bool ApolloEditPending = false;
    qint32 ApolloEditTicks = 0;

    // A new opening for the node: nothing changed yet; the module asked.
    void Open(qint32 node);
    // One tick of the refresh timer.
    void Tick();
    // The end: the one restart when needed, then the node's next frame.
    void Close();

    // The operator's changes.
    void ApolloProtocolClicked(bool on);
    void EchoBackClicked(bool on);
    void SiteNameEdited(const QByteArray& name);
    void NodeNameEdited(const QByteArray& name);
    // An option the module confirmed.
    void OptionConfirmed() { NeedReboot = true; }

    // Whether the Apollo box shows ticked now: the operator's click while
    // held, otherwise the module's stored option 13.
    bool ApolloShownOn(bool shownNow) const;
};
