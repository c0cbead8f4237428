// The page stays until the host moves it: whatever its own code asks (a move, a reload, a blank
// page), leaving is held here and the host answers. The mark tells the host that it was held here,
// in the main frame; it is kept in this closure, out of the page's reach.
(function () {
  'use strict';
  var mark = /*replace-with*/undefined/*leaveMark*/;
  var prevent = Event.prototype.preventDefault;
  var setReturnValue = Object.getOwnPropertyDescriptor(BeforeUnloadEvent.prototype, 'returnValue').set;
  window.addEventListener('beforeunload', function (event) {
    prevent.call(event);
    setReturnValue.call(event, mark);
  }, true);
})();
