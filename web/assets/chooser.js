// The chooser page. Its screens arrive with the pages of the front end.
import '/assets/event.js';
import '/assets/window.js';
