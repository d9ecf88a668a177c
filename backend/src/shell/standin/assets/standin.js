// Shown when the executable was built without the front-end: says so, and shows that
// the back-end answers.
const root = document.getElementById('root');
const main = document.createElement('main');
const title = document.createElement('h1');
title.textContent = 'Quillory';
const note = document.createElement('p');
note.textContent = 'This build carries no user interface yet: build the front-end and rebuild.';
const status = document.createElement('p');
main.append(title, note, status);
root.replaceChildren(main);
window.__QUILLORY__.invoke('greet', { name: 'Quillory' }).then(
  (text) => { status.textContent = text; },
  (error) => { status.textContent = `The back-end did not answer: ${error}`; },
);
