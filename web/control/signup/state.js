// The sign-up run's state and the moves between them (the `setState` table), the status line
// under the main button, and the redraw that every change of the sign-up asks for.
import { byId as $ } from '/shared/common.js';

// Any move not in the table is a fault of this page: it is logged and refused, so the main
// button never meets a state it does not expect.
const SU_TRANSITIONS = {
  idle: ['running', 'submitting'],                 // a run starts; a viewed saved run is submitted
  running: ['idle', 'completed'],                  // stopped, or finished not faster; finished faster
  completed: ['submitting', 'idle'],               // submitted; a class change
  submitting: ['submitted', 'completed', 'idle'],  // accepted; refused or failed; a class change
  submitted: ['running', 'submitting', 'idle'],    // a new run; a viewed saved run; a class change
};

const su = { state: 'idle' };
const statusLine = $('su-status');
let redrawer = () => {};

export function runState() { return su.state; }

export function setState(next) {
  if (!(SU_TRANSITIONS[su.state] ?? []).includes(next)) {
    console.error(`sign-up: refused the move from ${su.state} to ${next}`);
    return false;
  }
  su.state = next;
  return true;
}

export function showStatus(message) {
  statusLine.textContent = message;
  statusLine.hidden = false;
}

// The main button and the run-data panel, drawn again from what the sign-up holds now; both
// touch the page only where something changed.
export function redraw() { redrawer(); }
export function setRedraw(fn) { redrawer = fn; }
